#pragma once
// The folder a new project goes into.
#include <filesystem>

#include "platform/error.hpp"

namespace velm::project {

// Creates the folder with its missing parents when nothing is at `path`;
// otherwise it must be empty (IsDirectoryEmpty), or the error is
// core::DirectoryNotEmptyError.
Status ValidateEmptyDirectory(const std::filesystem::path& path);

// Empty: no entries, or only ".DS_Store". When every entry is hidden, their
// names are printed on one line ("[.git .idea]") and the error is
// core::DirectoryNotEmptyContentsHiddenError. A folder that cannot be read
// is an error.
Result<bool> IsDirectoryEmpty(const std::filesystem::path& path);

}  // namespace velm::project
