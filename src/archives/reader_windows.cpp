// Archive files on Windows: a handle shared for reading alone, behind a
// binary C runtime descriptor, which is what libarchive reads. Not for
// deleting: an extraction must not rename anything over the archive it reads
// (libarchive's own check comes after velm has made way for an entry).
// libarchive keeps names in UTF-16 here, and makes its UTF-8 ones by way of
// the code page, which loses what the code page cannot spell: names are
// taken in UTF-16.
#include <fcntl.h>
#include <io.h>

#include <utility>

#include "archives/reader_detail.hpp"
#include "platform/windows_detail.hpp"

namespace velm::archives::detail {

namespace {

using platform::windows::SystemError;
using platform::windows::UniqueHandle;

// A name in UTF-8 when libarchive could decode it, else its bytes as they are.
std::string TextOf(const wchar_t* wide, const char* raw) {
  if (wide != nullptr) {
    return platform::windows::Narrow(wide);
  }
  return raw != nullptr ? raw : "";
}

}  // namespace

Result<platform::UniqueFd> OpenArchiveFile(const std::filesystem::path& path) {
  UniqueHandle handle(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.Valid()) {
    return Fail(SystemError("open " + path.string(), ::GetLastError()));
  }
  return platform::windows::DescriptorFor(std::move(handle), _O_RDONLY, "open " + path.string());
}

Result<std::string> ReadStart(const platform::UniqueFd& file, std::size_t size,
                              const std::filesystem::path& path) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file.Get()));
  std::string start(size, '\0');
  // A read at an offset moves a synchronous handle's position as well.
  OVERLAPPED atStart{};
  DWORD got = 0;
  if (::ReadFile(handle, start.data(), static_cast<DWORD>(size), &got, &atStart) == 0) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_HANDLE_EOF) {
      return Fail(SystemError("read " + path.string(), error));
    }
  }
  if (::SetFilePointerEx(handle, LARGE_INTEGER{}, nullptr, FILE_BEGIN) == 0) {
    return Fail(SystemError("read " + path.string(), ::GetLastError()));
  }
  start.resize(got);
  return start;
}

std::string PathnameOf(archive_entry* entry) {
  return TextOf(archive_entry_pathname_w(entry), archive_entry_pathname(entry));
}

std::string HardlinkOf(archive_entry* entry) {
  return TextOf(archive_entry_hardlink_w(entry), archive_entry_hardlink(entry));
}

std::string SymlinkOf(archive_entry* entry) {
  return TextOf(archive_entry_symlink_w(entry), archive_entry_symlink(entry));
}

}  // namespace velm::archives::detail
