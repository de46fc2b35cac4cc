// Writing files inside a folder on Windows. Every folder on the way is opened
// without FILE_SHARE_DELETE and held until the file is in place: no other
// process can rename or remove it meanwhile and put a link in its place, which
// is what walking by descriptors gives on POSIX. Any reparse point (symbolic
// link, junction, mount point) counts as a link.
//
// Windows has no permission bits: a file takes the access list its folder
// hands down, and of a mode only the want of any write bit is kept, as the
// read-only attribute.
#include <fcntl.h>
#include <fmt/format.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "archives/files.hpp"
#include "archives/files_detail.hpp"
#include "archives/names.hpp"
#include "archives/rename_detail.hpp"
#include "platform/files.hpp"
#include "platform/windows_detail.hpp"

namespace velm::archives {
namespace {

namespace fs = std::filesystem;
using platform::UniqueFd;
using platform::windows::DescriptorFor;
using platform::windows::SystemError;
using platform::windows::UniqueHandle;

constexpr DWORD kCopyChunk = DWORD{128} << 10;
constexpr int kTemporaryNameAttempts = 100;
constexpr DWORD kShareAllButDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr fs::perms kWriteBits = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;

HANDLE HandleOf(const UniqueFd& fd) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd.Get()));
}

// The attributes of `path`, open as `handle`: the handle's and the name's,
// since wine reports the links of the Unix file system beneath it by name
// alone. While the handle holds the object, the name keeps naming it.
// INVALID_FILE_ATTRIBUTES when the handle cannot be examined.
DWORD AttributesOf(HANDLE handle, const fs::path& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle, &info) == 0) {
    return INVALID_FILE_ATTRIBUTES;
  }
  const DWORD named = ::GetFileAttributesW(path.c_str());
  return info.dwFileAttributes | (named == INVALID_FILE_ATTRIBUTES ? 0 : named);
}

// The folder at `path`, made when missing, never reached through a link and
// held against renaming. `shown` names it in errors.
Result<UniqueHandle> OpenFolder(const fs::path& path, const std::string& shown) {
  for (;;) {
    UniqueHandle folder(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAllButDelete, nullptr,
                                      OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (folder.Valid()) {
      const DWORD attributes = AttributesOf(folder.Get(), path);
      if (attributes == INVALID_FILE_ATTRIBUTES) {
        return Fail(SystemError("examine " + Printable(shown), ::GetLastError()));
      }
      if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return Fail(fmt::format("the path passes through the symbolic link {}", Printable(shown)));
      }
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return Fail(fmt::format("{} is not a folder", Printable(shown)));
      }
      return folder;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) {
      return Fail(SystemError("open " + Printable(shown), error));
    }
    // Another process making the same folder first is fine.
    if (::CreateDirectoryW(path.c_str(), nullptr) == 0) {
      if (const DWORD refused = ::GetLastError(); refused != ERROR_ALREADY_EXISTS) {
        return Fail(SystemError("mkdir " + Printable(shown), refused));
      }
    }
  }
}

// The folder the caller named, links followed as on POSIX, held against
// renaming; `resolved` becomes where it really is, so that no link on the
// way is looked up again.
Result<UniqueHandle> OpenTopFolder(const fs::path& folder, fs::path& resolved) {
  UniqueHandle handle(::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, kShareAllButDelete, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.Valid()) {
    return Fail(SystemError("open " + folder.string(), ::GetLastError()));
  }
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle.Get(), path.data(), static_cast<DWORD>(path.size()), 0);
    if (length == 0) {
      return Fail(SystemError("open " + folder.string(), ::GetLastError()));
    }
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(length);
  }
  resolved = path;
  return handle;
}

// A new file beside the one it is to replace, removed unless renamed into place.
class TemporaryFile {
 public:
  static Result<TemporaryFile> Create(const fs::path& folder) {
    static std::atomic<unsigned> counter{0};
    DWORD problem = ERROR_SUCCESS;
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
      fs::path path = folder / fmt::format(".velm-{}-{}.tmp", ::GetCurrentProcessId(), counter++);
      // CREATE_NEW takes no link in the name's place.
      UniqueHandle handle(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
      if (handle.Valid()) {
        Result<UniqueFd> file = DescriptorFor(std::move(handle), _O_WRONLY, "create a temporary file");
        if (!file) {
          ::DeleteFileW(path.c_str());
          return Fail(file.error());
        }
        return TemporaryFile(std::move(path), std::move(*file));
      }
      problem = ::GetLastError();
      if (problem != ERROR_FILE_EXISTS) {
        break;
      }
    }
    if (problem == ERROR_FILE_EXISTS) {
      return Fail("create a temporary file: every name tried is taken");
    }
    return Fail(SystemError("create a temporary file", problem));
  }
  TemporaryFile(TemporaryFile&& other) noexcept
      : path_(std::exchange(other.path_, {})), file_(std::move(other.file_)) {}
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    file_.Reset();
    if (!path_.empty()) {
      ::SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_NORMAL);  // a read-only file is not deleted
      ::DeleteFileW(path_.c_str());
    }
  }

  Status Fill(std::string_view contents, fs::perms mode) {
    if (Status written = platform::WriteAll(file_.Get(), contents); !written) {
      return written;
    }
    if ((mode & kWriteBits) == fs::perms::none) {
      FILE_BASIC_INFO info{};  // times of zero stay as they are
      info.FileAttributes = FILE_ATTRIBUTE_READONLY;
      if (::SetFileInformationByHandle(HandleOf(file_), FileBasicInfo, &info, sizeof(info)) == 0) {
        return Fail(SystemError("make a temporary file read-only", ::GetLastError()));
      }
    }
    if (::close(file_.Release()) != 0) {
      return Fail(Error::FromErrno("close a temporary file", errno));
    }
    return {};
  }

  // Takes the place of `target`, whatever file or link is there.
  Status RenameTo(const fs::path& target, const std::string& shown) {
    if (const DWORD renamed = detail::RenameOver(path_, target); renamed != ERROR_SUCCESS) {
      return Fail(SystemError("rename to " + Printable(shown), renamed));
    }
    path_.clear();
    return {};
  }

 private:
  TemporaryFile(fs::path path, UniqueFd file) : path_(std::move(path)), file_(std::move(file)) {}

  fs::path path_;  // empty once renamed
  UniqueFd file_;
};

fs::path Component(const std::string& name) {
  return platform::windows::Wide(name);
}

}  // namespace

Status detail::WriteComponents(const fs::path& folder, const std::vector<std::string>& components,
                               std::string_view contents, fs::perms mode) {
  fs::path current;
  Result<UniqueHandle> top = OpenTopFolder(folder, current);
  if (!top) {
    return Fail(top.error());
  }
  // Each folder stays held until the file is in place.
  std::vector<UniqueHandle> held;
  held.push_back(std::move(*top));
  std::string shown;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    shown += (shown.empty() ? "" : "/") + components[i];
    current /= Component(components[i]);
    Result<UniqueHandle> next = OpenFolder(current, shown);
    if (!next) {
      return Fail(next.error());
    }
    held.push_back(std::move(*next));
  }
  Result<TemporaryFile> temporary = TemporaryFile::Create(current);
  if (!temporary) {
    return Fail(temporary.error());
  }
  if (Status filled = temporary->Fill(contents, mode); !filled) {
    return filled;
  }
  return temporary->RenameTo(current / Component(components.back()), Join(components));
}

Status copyFile(const fs::path& source, const fs::path& destination) {
  UniqueHandle in(::CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in.Valid()) {
    return Fail(SystemError("open " + source.string(), ::GetLastError()));
  }
  UniqueHandle created(::CreateFileW(destination.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                     nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!created.Valid()) {
    return Fail(SystemError("open " + destination.string(), ::GetLastError()));
  }
  Result<UniqueFd> out = DescriptorFor(std::move(created), _O_WRONLY, "open " + destination.string());
  if (!out) {
    return Fail(out.error());
  }
  std::vector<char> chunk(kCopyChunk);
  for (;;) {
    DWORD got = 0;
    if (::ReadFile(in.Get(), chunk.data(), kCopyChunk, &got, nullptr) == 0) {
      return Fail(SystemError("read " + source.string(), ::GetLastError()));
    }
    if (got == 0) {
      break;
    }
    if (Status written = platform::WriteAll(out->Get(), std::string_view(chunk.data(), got)); !written) {
      const Error& cause = written.error();
      return Fail(Error::Wrap(fmt::format("{}: {}", destination.string(), cause.Text()), cause));
    }
  }
  if (::close(out->Release()) != 0) {
    return Fail(Error::FromErrno("close " + destination.string(), errno));
  }
  return {};
}

}  // namespace velm::archives
