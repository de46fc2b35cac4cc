// Whole-file writes and careful reads on Windows. Descriptors are the C
// runtime's, each over a handle opened here: every file velm reads is opened
// with FILE_SHARE_DELETE, so a writer can rename a new version over it while
// it is being read, as on POSIX. Windows has no mode bits: a file takes the
// permissions its folder hands down, and velm's folders are the user's own.
#include <aclapi.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <io.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "platform/files_detail.hpp"
#include "platform/windows_detail.hpp"

namespace velm::platform {
namespace {

using windows::SystemError;
using windows::UniqueHandle;

constexpr DWORD kReadChunk = 64 * 1024;
constexpr DWORD kLargestCall = 1U << 30U;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The rename that takes flags (POSIX semantics from Windows 10 1809 on).
// mingw-w64 10 declares it only for a _WIN32_WINNT no build sets; its value
// is part of the system's interface.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

HANDLE HandleOf(int fd) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// A descriptor that owns `handle` from now on.
Result<UniqueFd> DescriptorFor(UniqueHandle handle, int flags, const std::string& what) {
  const int fd =
      ::_open_osfhandle(reinterpret_cast<intptr_t>(handle.Get()), flags | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    return Fail(Error::FromErrno(what, errno));
  }
  handle.Release();
  return UniqueFd(fd);
}

std::filesystem::path FolderOf(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// The groups that hold every user of the machine: a right given to one of
// them is what the POSIX "others" bits give.
bool StandsForEveryUser(PSID sid) {
  return ::IsWellKnownSid(sid, WinWorldSid) != 0 || ::IsWellKnownSid(sid, WinAuthenticatedUserSid) != 0 ||
         ::IsWellKnownSid(sid, WinBuiltinUsersSid) != 0 || ::IsWellKnownSid(sid, WinInteractiveSid) != 0;
}

// Rights that change what a file holds (for a folder: which files it holds),
// or who may.
constexpr ACCESS_MASK kWritingRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL | WRITE_DAC | WRITE_OWNER;

bool EveryUserMayWrite(const ACL* dacl) {
  if (dacl == nullptr) {
    return true;  // no list at all lets everyone do everything
  }
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    void* entry = nullptr;
    if (::GetAce(const_cast<ACL*>(dacl), index, &entry) == 0) {
      continue;
    }
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
      continue;  // a denial, or a right only handed down to what the folder will hold
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & kWritingRights) != 0 && StandsForEveryUser(&allowed->SidStart)) {
      return true;
    }
  }
  return false;
}

// Why someone besides the current user and the administrators could write
// what `descriptor` guards, if anyone could.
std::optional<std::string_view> WhyOthersCouldWrite(PSID owner, const ACL* dacl) {
  if (EveryUserMayWrite(dacl)) {
    return "is writable by every user";
  }
  if (owner == nullptr || !windows::IsTrustedOwner(owner)) {
    return "belongs to another user";
  }
  return std::nullopt;
}

// The owner and access list of an open handle or a named file, judged.
// `subject` names it in the error: "it", "its folder".
Status Judge(DWORD found, PSID owner, const ACL* dacl, PSECURITY_DESCRIPTOR descriptor,
             std::string_view subject) {
  const windows::LocalMemory<void> owned(descriptor);
  if (found != ERROR_SUCCESS) {
    return Fail(SystemError(fmt::format("{} cannot be examined", subject), found));
  }
  if (const std::optional<std::string_view> why = WhyOthersCouldWrite(owner, dacl)) {
    return Fail(Error::Wrap(fmt::format("{} {}", subject, *why), WritableByOthersError));
  }
  return {};
}

Status CheckWhoCanWrite(const std::filesystem::path& path, std::string_view subject) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD found = ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                              nullptr, &dacl, nullptr, &descriptor);
  return Judge(found, owner, dacl, descriptor, subject);
}

// The NT form of `path` that renaming by handle wants: \??\C:\..., or
// \??\UNC\server\share\... for a share.
std::wstring NtPath(const std::filesystem::path& path) {
  std::error_code ignored;
  std::wstring full = std::filesystem::absolute(path, ignored).native();
  if (full.starts_with(LR"(\\?\)")) {
    return LR"(\??\)" + full.substr(4);
  }
  if (full.starts_with(LR"(\\)")) {
    return LR"(\??\UNC\)" + full.substr(2);
  }
  return LR"(\??\)" + full;
}

// Renames the open file `file` over `target` with POSIX semantics: a target
// that others hold open (with FILE_SHARE_DELETE, as velm's readers do) is
// replaced all the same, and they go on reading what they opened. Windows
// before 10 1809 and file systems other than NTFS refuse the flags; the
// error code then tells the caller to rename by name.
DWORD RenameOver(HANDLE file, const std::filesystem::path& target) {
  const std::wstring name = NtPath(target);
  const std::size_t nameBytes = name.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(buffer.data() + offsetof(FILE_RENAME_INFO, FileName), name.data(), nameBytes);
  if (::SetFileInformationByHandle(file, kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size())) == 0) {
    return ::GetLastError();
  }
  return ERROR_SUCCESS;
}

bool IsLink(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(handle, &info) != 0 &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

Status WriteAll(int fd, std::string_view bytes) {
  const HANDLE handle = HandleOf(fd);
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kLargestCall));
    DWORD written = 0;
    if (::WriteFile(handle, bytes.data(), chunk, &written, nullptr) == 0) {
      return Fail(SystemError("write", ::GetLastError()));
    }
    if (written == 0) {
      return Fail(SystemError("write", ERROR_WRITE_FAULT));
    }
    bytes.remove_prefix(written);
  }
  return {};
}

Result<std::size_t> ReadSome(int fd, char* into, std::size_t room, const std::string& what) {
  DWORD got = 0;
  const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(room, kLargestCall));
  if (::ReadFile(HandleOf(fd), into, asked, &got, nullptr) == 0) {
    // A pipe reports its end as an error once every writer has closed it.
    if (const DWORD code = ::GetLastError(); code != ERROR_BROKEN_PIPE) {
      return Fail(SystemError(what, code));
    }
  }
  return static_cast<std::size_t>(got);
}

Status RemoveFile(const std::filesystem::path& file) {
  if (::DeleteFileW(file.c_str()) == 0) {
    return Fail(SystemError("remove " + file.string(), ::GetLastError()));
  }
  return {};
}

void AtomicFile::Discard() {
  fd_.Reset();
  if (!temporary_.empty()) {
    ::DeleteFileW(temporary_.c_str());
    temporary_.clear();
  }
}

Result<AtomicFile> AtomicFile::Create(const std::filesystem::path& target, mode_t /*mode*/) {
  detail::RemoveStaleTemporariesOnce(target.parent_path());
  DWORD problem = ERROR_SUCCESS;
  for (int attempt = 0; attempt < detail::kCreateAttempts; ++attempt) {
    std::filesystem::path temporary = detail::TemporaryBeside(target);
    // DELETE: the file is renamed over its target through this handle.
    UniqueHandle handle(::CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle.Valid()) {
      Result<UniqueFd> fd =
          DescriptorFor(std::move(handle), _O_WRONLY, "create a file beside " + target.string());
      if (!fd) {
        ::DeleteFileW(temporary.c_str());
        return Fail(fd.error());
      }
      return AtomicFile(target, std::move(temporary), std::move(*fd));
    }
    problem = ::GetLastError();
    if (problem != ERROR_FILE_EXISTS) {
      break;
    }
  }
  return Fail(SystemError("create a file beside " + target.string(), problem));
}

Status AtomicFile::Commit(Durability durability) {
  const HANDLE handle = HandleOf(fd_.Get());
  if (durability == Durability::Synced && ::FlushFileBuffers(handle) == 0) {
    return Fail(SystemError("write " + temporary_.string(), ::GetLastError()));
  }
  DWORD renamed = RenameOver(handle, target_);
  if (::close(fd_.Release()) != 0) {
    return Fail(Error::FromErrno("write " + temporary_.string(), errno));
  }
  if (renamed == ERROR_INVALID_PARAMETER || renamed == ERROR_NOT_SUPPORTED ||
      renamed == ERROR_INVALID_FUNCTION) {
    // No POSIX semantics here: a target someone holds open cannot be replaced.
    const DWORD flags =
        MOVEFILE_REPLACE_EXISTING | (durability == Durability::Synced ? MOVEFILE_WRITE_THROUGH : 0);
    renamed =
        ::MoveFileExW(temporary_.c_str(), target_.c_str(), flags) != 0 ? ERROR_SUCCESS : ::GetLastError();
  }
  if (renamed != ERROR_SUCCESS) {
    return Fail(SystemError("rename " + temporary_.string() + " " + target_.string(), renamed));
  }
  temporary_.clear();
  return {};
}

Result<RegularFile> RegularFile::Open(const std::filesystem::path& file, Links links) {
  // Folders open too (FILE_FLAG_BACKUP_SEMANTICS), so that one is refused as
  // no regular file rather than as a file that cannot be opened.
  const DWORD flags =
      FILE_FLAG_BACKUP_SEMANTICS | (links == Links::Refuse ? FILE_FLAG_OPEN_REPARSE_POINT : DWORD{0});
  UniqueHandle handle(
      ::CreateFileW(file.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
  if (!handle.Valid()) {
    return Fail(SystemError("it cannot be opened", ::GetLastError()));
  }
  if (links == Links::Refuse && IsLink(handle.Get())) {
    return Fail(Error::Wrap("it is a link", NotRegularFileError));
  }
  Result<UniqueFd> fd = DescriptorFor(std::move(handle), _O_RDONLY, "it cannot be opened");
  if (!fd) {
    return Fail(fd.error());
  }
  if (Status regular = detail::CheckRegularFile(fd->Get()); !regular) {
    return Fail(regular.error());
  }
  return RegularFile(file, std::move(*fd));
}

Status detail::CheckRegularFile(int fd) {
  const HANDLE handle = HandleOf(fd);
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle) != FILE_TYPE_DISK || ::GetFileInformationByHandle(handle, &info) == 0 ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return Fail(Error::Wrap("it is not a regular file", NotRegularFileError));
  }
  return {};
}

Result<std::string> detail::ReadToEnd(int fd, std::size_t maxBytes) {
  const auto tooLarge = [maxBytes] {
    return Error::Wrap(fmt::format("it is larger than {} bytes", maxBytes), FileTooLargeError);
  };
  const HANDLE handle = HandleOf(fd);
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(handle, &size) != 0 && static_cast<std::uintmax_t>(size.QuadPart) > maxBytes) {
    return Fail(tooLarge());
  }
  std::string text;
  std::array<char, kReadChunk> chunk{};
  for (;;) {
    DWORD got = 0;
    if (::ReadFile(handle, chunk.data(), kReadChunk, &got, nullptr) == 0) {
      return Fail(SystemError("it cannot be read", ::GetLastError()));
    }
    if (got == 0) {
      return text;
    }
    text.append(chunk.data(), got);
    if (text.size() > maxBytes) {  // grew since it was measured
      return Fail(tooLarge());
    }
  }
}

Status RegularFile::CheckNoOtherUserCanWrite() const {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD found = ::GetSecurityInfo(HandleOf(fd_.Get()), SE_FILE_OBJECT,
                                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                        nullptr, &dacl, nullptr, &descriptor);
  if (Status judged = Judge(found, owner, dacl, descriptor, "it"); !judged) {
    return judged;
  }
  return CheckWhoCanWrite(FolderOf(path_), "its folder");
}

Status CheckNoOtherUserCanWrite(const std::filesystem::path& folder) {
  return CheckWhoCanWrite(folder, "it");
}

Result<ExclusiveLock> ExclusiveLock::Acquire(const std::filesystem::path& lockFile, mode_t /*mode*/) {
  UniqueHandle handle(::CreateFileW(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
  if (!handle.Valid()) {
    return Fail(SystemError("open " + lockFile.string(), ::GetLastError()));
  }
  if (IsLink(handle.Get())) {
    return Fail(SystemError("open " + lockFile.string(), ERROR_CANT_ACCESS_FILE));
  }
  // The whole file, however large it grows; held until the handle closes.
  OVERLAPPED from{};
  if (::LockFileEx(handle.Get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &from) == 0) {
    return Fail(SystemError("lock " + lockFile.string(), ::GetLastError()));
  }
  Result<UniqueFd> fd = DescriptorFor(std::move(handle), _O_RDWR, "lock " + lockFile.string());
  if (!fd) {
    return Fail(fd.error());
  }
  return ExclusiveLock(std::move(*fd));
}

}  // namespace velm::platform
