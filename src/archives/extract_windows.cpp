// Unpacking on Windows. libarchive's disk writer takes wide names here (its
// narrow ones go through the code page and lose what it cannot spell).
// Windows has no permission bits: a file whose mode has no write bit at all
// is made read-only, the one trace of a mode Windows keeps.
#include <fcntl.h>
#include <fmt/format.h>
#include <io.h>

#include <atomic>
#include <chrono>
#include <ratio>
#include <utility>

#include "archives/extract_detail.hpp"
#include "archives/names.hpp"
#include "archives/reader.hpp"
#include "archives/rename_detail.hpp"
#include "platform/windows_detail.hpp"

namespace velm::archives::detail {
namespace {

using platform::windows::SystemError;
using platform::windows::UniqueHandle;

constexpr unsigned kWriteBits = 0222;

HANDLE HandleOf(const platform::UniqueFd& file) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(file.Get()));
}

// Hundreds of nanoseconds since 1601, as Windows counts time.
LONGLONG FileTimeOf(std::chrono::system_clock::time_point time) {
  constexpr LONGLONG kFrom1601To1970 = 116'444'736'000'000'000;
  using Ticks = std::chrono::duration<LONGLONG, std::ratio<1, 10'000'000>>;
  return kFrom1601To1970 + std::chrono::duration_cast<Ticks>(time.time_since_epoch()).count();
}

// A file or file link in an entry's place gives way to an empty file of
// velm's own, renamed over it, which libarchive then removes and replaces.
// libarchive would remove what is there by name: it cannot remove a read-only
// file, and under wine removing a link of the Unix file system removes what
// the link leads to. A rename never follows a link.
Status GiveWay(const std::filesystem::path& destination) {
  const DWORD attributes = ::GetFileAttributesW(destination.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {};
  }
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path placeholder =
      destination.parent_path() / fmt::format(".velm-{}-{}.tmp", ::GetCurrentProcessId(), counter++);
  UniqueHandle made(::CreateFileW(placeholder.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!made.Valid()) {
    return Fail(SystemError("create a file beside it", ::GetLastError()));
  }
  made.Reset();
  if (const DWORD renamed = RenameOver(placeholder, destination); renamed != ERROR_SUCCESS) {
    ::DeleteFileW(placeholder.c_str());
    return Fail(SystemError("replace it", renamed));
  }
  return {};
}

}  // namespace

void SkipArchiveFile(archive* disk, const platform::UniqueFd& archiveFile) {
  // libarchive knows a file on Windows by its volume and file index.
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(HandleOf(archiveFile), &info) != 0) {
    archive_write_disk_set_skip_file(
        disk, static_cast<la_int64_t>(info.dwVolumeSerialNumber),
        static_cast<la_int64_t>((std::uint64_t{info.nFileIndexHigh} << 32U) | info.nFileIndexLow));
  }
}

void SetPathname(archive_entry* entry, const std::filesystem::path& name) {
  archive_entry_copy_pathname_w(entry, name.c_str());
}

void SetHardlink(archive_entry* entry, const std::filesystem::path& target) {
  archive_entry_copy_hardlink_w(entry, target.c_str());
}

void SetSymlink(archive_entry* entry, const std::string& target) {
  archive_entry_copy_symlink_w(entry, platform::windows::Wide(target).c_str());
}

Status PrepareDestination(const std::filesystem::path& root, const std::filesystem::path& relative) {
  std::filesystem::path folder = root;
  std::filesystem::path shown;
  for (const std::filesystem::path& component : relative.parent_path()) {
    folder /= component;
    shown /= component;
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      return {};  // libarchive makes the rest
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return Fail(fmt::format("the path passes through the symbolic link {}",
                              Printable(platform::windows::Narrow(shown.generic_wstring()))));
    }
  }
  return GiveWay(folder / relative.filename());
}

Found WhatIsAt(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return Found::Nothing;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return Found::Other;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Found::Folder;
  }
  return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? Found::Other : Found::RegularFile;
}

Result<platform::UniqueFd> OpenNewFile(archive* disk, const std::filesystem::path& name) {
  // libarchive's Windows writer keeps a new file to itself (no sharing) until
  // its entry is finished; finishing it again later does nothing.
  if (archive_write_finish_entry(disk) < ARCHIVE_WARN) {
    return Fail(ErrorText(disk));
  }
  UniqueHandle handle(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.Valid()) {
    return Fail(SystemError("open", ::GetLastError()));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle.Get(), &info) == 0 ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return Fail(SystemError("open", ERROR_CANT_ACCESS_FILE));
  }
  return platform::windows::DescriptorFor(std::move(handle), _O_WRONLY, "open");
}

Status SeekTo(const platform::UniqueFd& file, std::int64_t offset) {
  LARGE_INTEGER position{};
  position.QuadPart = offset;
  if (::SetFilePointerEx(HandleOf(file), position, nullptr, FILE_BEGIN) == 0) {
    return Fail(SystemError("seek", ::GetLastError()));
  }
  return {};
}

Status Resize(const platform::UniqueFd& file, std::int64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  if (::SetFileInformationByHandle(HandleOf(file), FileEndOfFileInfo, &end, sizeof(end)) == 0) {
    return Fail(SystemError("set the size", ::GetLastError()));
  }
  return {};
}

// libarchive set the file's times before velm wrote its contents, which moved
// them; they are set again, and a mode without any write bit becomes the
// read-only attribute.
Status FinishFile(const platform::UniqueFd& file, const Header& header, unsigned mode) {
  FILE_BASIC_INFO info{};
  if (::GetFileInformationByHandleEx(HandleOf(file), FileBasicInfo, &info, sizeof(info)) == 0) {
    return Fail(SystemError("set the times", ::GetLastError()));
  }
  const std::chrono::system_clock::time_point unset{};
  if (header.modified != unset) {
    info.LastWriteTime.QuadPart = FileTimeOf(header.modified);
  }
  if (header.accessed != unset) {
    info.LastAccessTime.QuadPart = FileTimeOf(header.accessed);
  }
  if ((mode & kWriteBits) == 0) {
    info.FileAttributes |= FILE_ATTRIBUTE_READONLY;
  }
  if (::SetFileInformationByHandle(HandleOf(file), FileBasicInfo, &info, sizeof(info)) == 0) {
    return Fail(SystemError("set the times", ::GetLastError()));
  }
  return {};
}

void RemoveFile(const std::filesystem::path& name) {
  ::DeleteFileW(name.c_str());
}

bool RemoveEmptyFolder(const std::filesystem::path& folder) {
  return ::RemoveDirectoryW(folder.c_str()) != 0;
}

}  // namespace velm::archives::detail
