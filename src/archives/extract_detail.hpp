#pragma once
// What ExtractArchive asks of each system: extract_posix.cpp and
// extract_windows.cpp.
#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "archives/walk.hpp"
#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

namespace velm::archives::detail {

// Has libarchive's disk writer `disk` leave the archive file alone, should
// the archive name it.
void SkipArchiveFile(archive* disk, const platform::UniqueFd& archiveFile);

// An entry's names as libarchive's disk writer takes them: `name` and a hard
// link's target are paths of the system, a symbolic link's target UTF-8.
void SetPathname(archive_entry* entry, const std::filesystem::path& name);
void SetHardlink(archive_entry* entry, const std::filesystem::path& target);
void SetSymlink(archive_entry* entry, const std::string& target);

// Readies the way for libarchive to write the entry `relative` below `root`.
// Fails when a folder on the way is a link: libarchive's POSIX writer checks
// that itself (ARCHIVE_EXTRACT_SECURE_SYMLINKS), its Windows one asks a
// handle, which does not tell every link (not those of wine's Unix file
// system beneath). On Windows, a file in the entry's place is also readied
// for libarchive to replace (see extract_windows.cpp).
Status PrepareDestination(const std::filesystem::path& root, const std::filesystem::path& relative);

// What is at `path` itself, a link not followed.
enum class Found { Nothing, Folder, RegularFile, Other };
Found WhatIsAt(const std::filesystem::path& path);

// The file libarchive's writer `disk` has just made at `name`, opened for
// writing, never through a link.
Result<platform::UniqueFd> OpenNewFile(archive* disk, const std::filesystem::path& name);
// `file`'s position moved to `offset`, and its size set to `size`.
Status SeekTo(const platform::UniqueFd& file, std::int64_t offset);
Status Resize(const platform::UniqueFd& file, std::int64_t size);
// What is left to do once `file` holds the entry's contents and libarchive
// has finished its entry: the permission bits `mode` libarchive did not give
// (velm's writes need the owner's write bit), and whatever else the writes
// undid.
Status FinishFile(const platform::UniqueFd& file, const Header& header, unsigned mode);

void RemoveFile(const std::filesystem::path& name);
// False when `folder` holds anything or cannot be removed.
bool RemoveEmptyFolder(const std::filesystem::path& folder);

}  // namespace velm::archives::detail
