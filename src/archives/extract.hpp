#pragma once
// Unpacking a whole archive file into a folder, safely: nothing the archive
// holds can reach outside the folder, whatever its names and links say.
#include <cstdint>
#include <filesystem>

#include "platform/error.hpp"

namespace velm::archives {

// Bounds on what one archive may unpack to, against archives that expand
// without end (a small download can hold gigabytes of zeros).
struct ExtractLimits {
  std::uint64_t maxBytes = std::uint64_t{16} << 30;
  std::uint64_t maxEntries = 1'000'000;
};

// Unpacks the archive file `archive` (named "*.tar.gz" or "*.tgz") into
// `folder`, which is created with its parents when missing. Folders come with
// their missing parents; files get their entries' permission bits and replace
// files already there; links are made as links.
//
// Refused, with an error "extracting <entry>: <why>": names that are absolute
// or hold "..", anything written through a symbolic link, a symbolic link
// whose target is absolute or can lead outside the folder, a link in place of
// a folder, a hard link to anything but a file inside the folder, device files,
// FIFOs and other special files, and archives beyond `limits`. Set-user-id,
// set-group-id and sticky bits are dropped. Entries before a refused one stay
// unpacked; nothing outside the folder is touched.
//
// Every write is checked: a file that cannot be written whole (a full disk)
// fails with "extracting <entry>: write: <why>" and is removed. A failed
// extraction also removes the folder, and its parents, when it made them;
// into a folder that was there already, the entries before the failing one
// stay. A hard link's own data are not written: tar writers give a copy of
// its target's there, if anything.
//
// Other errors: those of WalkArchiveFile for opening and reading the archive.
Status ExtractArchive(const std::filesystem::path& archive, const std::filesystem::path& folder,
                      const ExtractLimits& limits = {});

namespace detail {

// Where libarchive's names start: at a working folder of the extraction's
// own (the root), when the system allows one, or at the process's shared one
// (absolute names). ExtractArchive uses Own; tests check both ways.
enum class WorkingFolder { Own, Shared };

Status ExtractArchive(const std::filesystem::path& archive, const std::filesystem::path& folder,
                      const ExtractLimits& limits, WorkingFolder workingFolder);

}  // namespace detail

}  // namespace velm::archives
