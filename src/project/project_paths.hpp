#pragma once
// Paths that outside text names inside a project (a migration's deletions,
// replacement targets and codemod paths, the entries of an upgrade backup),
// checked before velm touches what they name.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace velm::project {

// The folder in a project where an upgrade keeps what it changes, so that
// the upgrade can be undone. Nothing an upgrade applies may reach into it.
inline constexpr std::string_view kUpgradeBackupFolder = ".velm-upgrade-backup";

// `relative` as components joined with "/", once it is known to name
// something strictly below `folder`: not absolute, without "..", not the
// folder itself, not in the upgrade backup, not starting with "-" (a tool
// given the path would read it as an option), and passing through no
// symbolic link, nor through anything but folders, as far as it exists now.
// Otherwise an error naming the path and why.
Result<std::string> checkedPathInside(const std::filesystem::path& folder, std::string_view relative);

// A name of a file in a folder velm fills itself (the unpacked codemods),
// as components joined with "/": relative, without "..", not empty.
Result<std::string> checkedFileName(std::string_view name);

}  // namespace velm::project
