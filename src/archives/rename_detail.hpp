#pragma once
// Renaming over a file on Windows, shared by files_windows.cpp and
// extract_windows.cpp. Only *_windows.cpp files include it.
#include <windows.h>

#include <filesystem>

namespace velm::archives::detail {

// Renames `from` to `target`, replacing whatever file or link is there (a
// rename never follows a link), as rename does on POSIX: a read-only file in
// the way, which MoveFileExW does not replace, loses the attribute first.
// The system's error code, ERROR_SUCCESS when renamed.
DWORD RenameOver(const std::filesystem::path& from, const std::filesystem::path& target);

}  // namespace velm::archives::detail
