#pragma once
// How each system writes a file inside a folder for WriteFileInFolder:
// files_posix.cpp and files_windows.cpp.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace velm::archives::detail {

// Writes `contents` to the file at `components` (cleaned, at least one)
// inside `folder`, with the guarantees WriteFileInFolder gives; errors give
// the reason alone.
Status WriteComponents(const std::filesystem::path& folder, const std::vector<std::string>& components,
                       std::string_view contents, std::filesystem::perms mode);

}  // namespace velm::archives::detail
