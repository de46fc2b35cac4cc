/*
 * Gives an extraction its POSIX steps: telling libarchive's disk writer which file to skip and
 * what names an entry carries, then reopening a file it made so that contents can be placed by
 * offset and size. The functions share no state; each works on the writer, entry, descriptor or
 * path passed in. For one file the order is OpenNewFile, seeks and resizes around the writes, then
 * FinishFile, whose mode may take the owner's write bit away.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "archives/extract_detail.hpp"

namespace velm::archives::detail {
namespace {

constexpr unsigned kOwnerWrite = 0200;

}  // namespace

void SkipArchiveFile(archive* disk, const platform::UniqueFd& archiveFile) {
  struct stat file {};
  if (::fstat(archiveFile.Get(), &file) == 0) {
    // POSIX knows a file by device and inode together, so another path to the archive still
    // matches.
    archive_write_disk_set_skip_file(disk, static_cast<la_int64_t>(file.st_dev),
                                     static_cast<la_int64_t>(file.st_ino));
  }
}

void SetPathname(archive_entry* entry, const std::filesystem::path& name) {
  archive_entry_copy_pathname(entry, name.c_str());
}

void SetHardlink(archive_entry* entry, const std::filesystem::path& target) {
  archive_entry_copy_hardlink(entry, target.c_str());
}

void SetSymlink(archive_entry* entry, const std::string& target) {
  archive_entry_copy_symlink(entry, target.c_str());
}

Status PrepareDestination(const std::filesystem::path& /*root*/, const std::filesystem::path& /*relative*/) {
  return {};
}

Found WhatIsAt(const std::filesystem::path& path) {
  struct stat existing {};
  // lstat reports the link itself, so a link to a folder, or to nothing, is Other.
  if (::lstat(path.c_str(), &existing) != 0) {
    return Found::Nothing;
  }
  if (S_ISDIR(existing.st_mode)) {
    return Found::Folder;
  }
  return S_ISREG(existing.st_mode) ? Found::RegularFile : Found::Other;
}

Result<platform::UniqueFd> OpenNewFile(archive* /*disk*/, const std::filesystem::path& name) {
  platform::UniqueFd file(::open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.Valid()) {
    return Fail(Error::FromErrno("open", errno));
  }
  return file;
}

Status SeekTo(const platform::UniqueFd& file, std::int64_t offset) {
  if (::lseek(file.Get(), static_cast<off_t>(offset), SEEK_SET) != offset) {
    return Fail(Error::FromErrno("lseek", errno));
  }
  return {};
}

Status Resize(const platform::UniqueFd& file, std::int64_t size) {
  if (::ftruncate(file.Get(), static_cast<off_t>(size)) != 0) {
    return Fail(Error::FromErrno("ftruncate", errno));
  }
  return {};
}

Status FinishFile(const platform::UniqueFd& file, const Header& /*header*/, unsigned mode) {
  // 0444 & 0200 is 0, so the mode is set here; 0644 keeps the bit and needs no call.
  if ((mode & kOwnerWrite) == 0 && ::fchmod(file.Get(), static_cast<mode_t>(mode)) != 0) {
    return Fail(Error::FromErrno("chmod", errno));
  }
  return {};
}

void RemoveFile(const std::filesystem::path& name) {
  ::unlink(name.c_str());
}

bool RemoveEmptyFolder(const std::filesystem::path& folder) {
  return ::rmdir(folder.c_str()) == 0;
}

}  // namespace velm::archives::detail
