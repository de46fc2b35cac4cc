#pragma once
// File-system steps of saving the configuration. The file holds the login
// token, so it is written owner-only and replaced in one step: a crash or a
// second velm never leaves a half-written or world-readable file behind.
#include <filesystem>
#include <string_view>

#include "platform/error.hpp"

namespace velm::config::files {

// Replaces `target` with `text`: a temporary file in the same folder, mode
// 0600, flushed to disk, then renamed over the target.
Status WriteAtomically(const std::filesystem::path& target, std::string_view text);

// Creates `folder` and its missing parents; the ones created here are 0700.
Status CreatePrivateFolders(const std::filesystem::path& folder);

// Moves `file` to "<file>.broken", replacing an older one.
Result<std::filesystem::path> SetAside(const std::filesystem::path& file);

}  // namespace velm::config::files
