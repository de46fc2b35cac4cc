#pragma once
// Writing single files that come out of archives, and copying files.
#include <filesystem>
#include <string_view>

#include "platform/error.hpp"

namespace velm::archives {

// Writes `contents` to the file at `relative` inside the existing folder
// `folder`, creating missing parent folders (0777 before the umask). The file
// ends up with exactly the permission bits of `mode` and replaces whatever
// file or link was there (never writing through it: the new file is renamed
// into place, so other hard links of an old file keep their contents).
//
// Refuses, with "writing <relative>: <why>", a path that is absolute, one
// whose ".." lead outside the folder once cleaned, and one that passes
// through a symbolic link or a file already on disk.
Status WriteFileInFolder(const std::filesystem::path& folder, std::string_view relative,
                         std::string_view contents, std::filesystem::perms mode);

// Copies the bytes of `source` to `destination`, which is created (0666
// before the umask) or truncated; parent folders are not created. The result
// is the error of the first failing step, closing the destination included.
Status copyFile(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace velm::archives
