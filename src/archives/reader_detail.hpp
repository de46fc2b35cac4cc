#pragma once
// How each system opens an archive file and reads an entry's names for
// TarGzReader: reader_posix.cpp and reader_windows.cpp.
#include <archive_entry.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

namespace velm::archives::detail {

// The file at `path`, opened for reading: "open <path>: <why>" when it cannot be.
Result<platform::UniqueFd> OpenArchiveFile(const std::filesystem::path& path);

// The first `size` bytes of `file` (fewer when it is shorter). The position
// libarchive goes on reading from stays at the start.
Result<std::string> ReadStart(const platform::UniqueFd& file, std::size_t size,
                              const std::filesystem::path& path);

// An entry's name, hard link target and symbolic link target: UTF-8 where
// the archive says what its names are, else its bytes as they are.
std::string PathnameOf(archive_entry* entry);
std::string HardlinkOf(archive_entry* entry);
std::string SymlinkOf(archive_entry* entry);

}  // namespace velm::archives::detail
