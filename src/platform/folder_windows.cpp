/*
 * Carries out each operation by asking for the present path of a held folder and joining one
 * checked name to it. A child folder or a file is opened through one function that compares what
 * it finds with the kind wanted, and the handle is then turned into a descriptor. Listing,
 * removing and copying take paths instead, and walk a tree by joining each listed name to the path
 * of its parent. A move is tried directly first, and becomes a copy and a removal between volumes.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <io.h>

#include <array>
#include <memory>

#include "platform/files.hpp"
#include "platform/files_detail.hpp"
#include "platform/folder.hpp"
#include "platform/windows_detail.hpp"

// Windows opens by path only (no openat), so each step names its entry by
// the held folder's path and looks at what it reached before trusting it:
// a reparse point (a symbolic link, a junction) is never followed. The held
// folders share deletion, because velm removes folders it still holds (an
// upgrade's backup at its end), as Linux allows.
namespace velm::platform {

const Error LinkInTheWayError("a symbolic link is in the way");
const Error NoSuchEntryError("there is nothing by that name");
const Error NotAFolderError("not a folder");

namespace {

namespace fs = std::filesystem;
using windows::SystemError;
using windows::UniqueHandle;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Asks only to list, to read attributes and to wait, so a folder the user may not write to can
// still be held.
constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// The colon is barred because it marks a drive ("C:") or a stream of a file ("a:b"). The length 4
// is given so that the NUL at the end of the literal belongs to the set.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\:\0", 4)) == std::string::npos;
}

Error NotAPlainName() {
  return Error("it is not a single name in its folder");
}

// The second code is given when a folder on the way to the entry is missing, not just the entry.
bool IsMissing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// The handle still belongs to the descriptor, so the caller must not close it.
HANDLE HandleOf(int fd) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// Asked anew for each operation, so a held folder that has been renamed is found under its present
// path.
Result<fs::path> PathOf(int fd) {
  std::array<wchar_t, 32768> path{};
  const DWORD length = ::GetFinalPathNameByHandleW(HandleOf(fd), path.data(), static_cast<DWORD>(path.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // On success the length leaves out the closing NUL and is below the buffer size; a value at or
  // above it is the size that would have been needed.
  if (length == 0 || length >= path.size()) {
    return Fail(SystemError("its path cannot be found", ::GetLastError()));
  }
  return fs::path(std::wstring(path.data(), length));
}

// The path of `name` in the folder held by `folder`, once the name is known
// to be a single one.
Result<fs::path> EntryPath(int folder, const std::string& name) {
  // Has to come before the join: with fs::path a right side such as "\x" or "C:x" can displace the
  // folder on the left.
  if (!IsPlainName(name)) {
    return Fail(NotAPlainName());
  }
  Result<fs::path> path = PathOf(folder);
  if (!path) {
    return Fail(path.error());
  }
  return *path / windows::Wide(name);
}

// The attributes of `path` itself, a link's and not its target's; nothing
// when nothing is there.
Result<std::optional<DWORD>> AttributesOf(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    return attributes;
  }
  if (const DWORD code = ::GetLastError(); !IsMissing(code)) {
    return Fail(SystemError("it cannot be examined", code));
  }
  return std::nullopt;
}

// The reparse bit is tested first because a link to a folder carries both bits: 0x410 (0x400 and
// 0x10) must read as Link, not Folder.
EntryKind KindFrom(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return EntryKind::Link;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return EntryKind::Folder;
  }
  return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? EntryKind::Other : EntryKind::File;
}

// Opens `path` without following a link in its place, and refuses what is
// not of the `wanted` kind. Both the name and the handle are asked: wine
// shows a Unix link as a reparse point by its name only.
Result<UniqueHandle> OpenEntry(const fs::path& path, DWORD access, EntryKind wanted) {
  Result<std::optional<DWORD>> named = AttributesOf(path);
  if (!named) {
    return Fail(named.error());
  }
  if (!*named) {
    return Fail(Error::Wrap("it does not exist", NoSuchEntryError));
  }
  // FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder at all. FILE_FLAG_OPEN_REPARSE_POINT
  // opens a link itself and not its target, so that it can be recognized and refused below.
  UniqueHandle handle(::CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.Valid()) {
    const DWORD code = ::GetLastError();
    // The entry may have gone between the look at its attributes and this open, which gets the
    // same error as one that was never there.
    return Fail(IsMissing(code) ? Error::Wrap("it does not exist", NoSuchEntryError)
                                : SystemError("it cannot be opened", code));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle.Get(), &info) == 0) {
    return Fail(SystemError("it cannot be examined", ::GetLastError()));
  }
  // Only the link bit is taken from the name; the rest comes from the handle, which is what will
  // be used. A handle showing 0x10 and a name showing 0x410 combine to 0x410, a Link.
  const EntryKind kind = KindFrom(info.dwFileAttributes | (**named & FILE_ATTRIBUTE_REPARSE_POINT));
  if (kind == EntryKind::Link) {
    return Fail(Error::Wrap("it is a symbolic link", LinkInTheWayError));
  }
  if (kind != wanted) {
    return Fail(wanted == EntryKind::Folder ? Error::Wrap("it is not a folder", NotAFolderError)
                                            : Error::Wrap("it is not a regular file", NotRegularFileError));
  }
  return handle;
}

Result<UniqueFd> OpenFolder(const fs::path& path) {
  Result<UniqueHandle> handle = OpenEntry(path, kFolderAccess, EntryKind::Folder);
  if (!handle) {
    return Fail(handle.error());
  }
  return windows::DescriptorFor(std::move(*handle), _O_RDONLY, "it cannot be opened");
}

// The search already yields an entry when it is opened, hence the loop that tests at its end. All
// names are gathered before returning, so callers may remove entries as they go through them.
Result<std::vector<std::string>> NamesIn(const fs::path& folder) {
  WIN32_FIND_DATAW found{};
  HANDLE first =
      ::FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (first == INVALID_HANDLE_VALUE) {
    return Fail(SystemError("it cannot be listed", ::GetLastError()));
  }
  const std::unique_ptr<void, decltype(&::FindClose)> search(first, ::FindClose);
  std::vector<std::string> names;
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") {
      names.push_back(windows::Narrow(name));
    }
  } while (::FindNextFileW(search.get(), &found) != 0);
  // The loop ends both after the last entry and on a failure, and only this code tells a full list
  // from a broken one.
  if (const DWORD code = ::GetLastError(); code != ERROR_NO_MORE_FILES) {
    return Fail(SystemError("it cannot be listed", code));
  }
  return names;
}

// Empties a folder before removing it. The first failure ends the walk, and what was removed
// before it stays removed.
Status RemoveEntry(const fs::path& path) {
  Result<std::optional<DWORD>> attributes = AttributesOf(path);
  if (!attributes) {
    return Fail(attributes.error());
  }
  if (!*attributes) {
    return {};
  }
  // True for a link to a folder as well, which decides the call used for removal; the next test
  // keeps the walk from entering such a link.
  const bool folder = (**attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (folder && (**attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    Result<std::vector<std::string>> names = NamesIn(path);
    if (!names) {
      return Fail(names.error());
    }
    for (const std::string& inner : *names) {
      if (Status removed = RemoveEntry(path / windows::Wide(inner)); !removed) {
        return removed;
      }
    }
  }
  // A read-only file cannot be deleted on Windows; it goes all the same.
  if ((**attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetFileAttributesW(path.c_str(), **attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  // A link to a folder is removed as a folder, never through it.
  const BOOL removed = folder ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
  // The code means something only when the removal failed. An entry that someone else removed in
  // the meantime counts as success.
  if (const DWORD code = ::GetLastError(); removed == 0 && !IsMissing(code)) {
    return Fail(SystemError("it cannot be removed", code));
  }
  return {};
}

// A copy of `from` (a file or a folder; a link is refused) at `to`, where
// nothing is, for a move across volumes.
Status CopyEntry(const fs::path& from, const fs::path& to) {
  Result<std::optional<DWORD>> attributes = AttributesOf(from);
  if (!attributes || !*attributes) {
    return Fail(attributes ? Error::Wrap("it does not exist", NoSuchEntryError) : attributes.error());
  }
  const EntryKind kind = KindFrom(**attributes);
  if (kind == EntryKind::File) {
    // The flag makes the copy fail when something is already at `to`, so no file is overwritten.
    if (::CopyFileExW(from.c_str(), to.c_str(), nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS) == 0) {
      return Fail(SystemError("its copy cannot be created", ::GetLastError()));
    }
    return {};
  }
  // A link or a device inside a folder fails the copy of the whole tree.
  if (kind != EntryKind::Folder) {
    return Fail("it is no file or folder");
  }
  if (::CreateDirectoryW(to.c_str(), nullptr) == 0) {
    return Fail(SystemError("its copy cannot be created", ::GetLastError()));
  }
  Result<std::vector<std::string>> names = NamesIn(from);
  if (!names) {
    return Fail(names.error());
  }
  // Each entry is looked at afresh by the recursive call, so links are refused at every depth.
  for (const std::string& inner : *names) {
    const std::wstring wide = windows::Wide(inner);
    if (Status copied = CopyEntry(from / wide, to / wide); !copied) {
      return copied;
    }
  }
  return {};
}

}  // namespace

Result<Folder> Folder::Open(const fs::path& path) {
  // Without FILE_FLAG_OPEN_REPARSE_POINT, links in the last place are followed too, unlike in
  // OpenEntry.
  UniqueHandle handle(::CreateFileW(path.c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  // The second call is skipped when the open failed, so the last error belongs to whichever call
  // went wrong.
  if (!handle.Valid() || ::GetFileInformationByHandle(handle.Get(), &info) == 0) {
    return Fail(SystemError("it cannot be opened", ::GetLastError()));
  }
  // FILE_FLAG_BACKUP_SEMANTICS opens ordinary files as well, so a file has to be turned away here.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return Fail(SystemError("it cannot be opened", ERROR_DIRECTORY));
  }
  Result<UniqueFd> fd = windows::DescriptorFor(std::move(handle), _O_RDONLY, "it cannot be opened");
  if (!fd) {
    return Fail(fd.error());
  }
  return Folder(std::move(*fd));
}

Result<Folder> Folder::Child(const std::string& name) const {
  Result<fs::path> path = EntryPath(fd_.Get(), name);
  if (!path) {
    return Fail(path.error());
  }
  Result<UniqueFd> child = OpenFolder(*path);
  if (!child) {
    return Fail(child.error());
  }
  return Folder(std::move(*child));
}

Result<Folder> Folder::MakeChild(const std::string& name) const {
  Result<fs::path> path = EntryPath(fd_.Get(), name);
  if (!path) {
    return Fail(path.error());
  }
  // Another process making the same folder first is fine.
  if (::CreateDirectoryW(path->c_str(), nullptr) == 0 && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return Fail(SystemError("it cannot be made", ::GetLastError()));
  }
  // ERROR_ALREADY_EXISTS may also stand for a file or a link of that name, and Child refuses both.
  return Child(name);
}

Result<Folder> Folder::Reopened() const {
  Result<fs::path> path = PathOf(fd_.Get());
  if (!path) {
    return Fail(path.error());
  }
  // The path comes from the held handle with links already resolved, so a folder first reached
  // through a link passes the link check in OpenFolder.
  Result<UniqueFd> again = OpenFolder(*path);
  if (!again) {
    return Fail(again.error());
  }
  return Folder(std::move(*again));
}

Result<std::optional<EntryKind>> Folder::KindOf(const std::string& name) const {
  Result<fs::path> path = EntryPath(fd_.Get(), name);
  if (!path) {
    return Fail(path.error());
  }
  // Works from the attributes alone and opens no handle, and a link is reported as a Link rather
  // than refused.
  Result<std::optional<DWORD>> attributes = AttributesOf(*path);
  if (!attributes) {
    return Fail(attributes.error());
  }
  if (!*attributes) {
    return std::nullopt;
  }
  return KindFrom(**attributes);
}

Result<std::vector<std::string>> Folder::Names() const {
  Result<fs::path> path = PathOf(fd_.Get());
  if (!path) {
    return Fail(path.error());
  }
  return NamesIn(*path);
}

Result<std::string> Folder::ReadFile(const std::string& name, std::size_t maxBytes) const {
  Result<fs::path> path = EntryPath(fd_.Get(), name);
  if (!path) {
    return Fail(path.error());
  }
  // Links and folders are refused here, before a descriptor exists; the read below then uses the
  // same handle that was checked.
  Result<UniqueHandle> file = OpenEntry(*path, GENERIC_READ, EntryKind::File);
  if (!file) {
    return Fail(file.error());
  }
  Result<UniqueFd> fd = windows::DescriptorFor(std::move(*file), _O_RDONLY, "it cannot be opened");
  if (!fd) {
    return Fail(fd.error());
  }
  return detail::ReadToEnd(fd->Get(), maxBytes);
}

Status Folder::RemoveAll(const std::string& name) const {
  Result<fs::path> path = EntryPath(fd_.Get(), name);
  if (!path) {
    return Fail(path.error());
  }
  // The walk starts from this one path and does not ask for it again, so the folder should keep
  // its place until the removal ends.
  return RemoveEntry(*path);
}

Status Folder::MoveTo(const std::string& name, const Folder& to, const std::string& toName) const {
  Result<fs::path> source = EntryPath(fd_.Get(), name);
  Result<fs::path> target = EntryPath(to.fd_.Get(), toName);
  if (!source || !target) {
    return Fail(source ? target.error() : source.error());
  }
  // With no flags the call neither replaces an existing entry nor copies between volumes; the
  // latter fails with ERROR_NOT_SAME_DEVICE, which leads to the copy below.
  if (::MoveFileExW(source->c_str(), target->c_str(), 0) != 0) {
    return {};
  }
  if (const DWORD code = ::GetLastError(); code != ERROR_NOT_SAME_DEVICE) {
    return Fail(SystemError("it cannot be moved", code));
  }
  if (Status copied = CopyEntry(*source, *target); !copied) {
    // Half a copy is no copy: what it made goes, the original stays.
    static_cast<void>(RemoveEntry(*target));
    return copied;
  }
  // Reached only after a complete copy. A failure here is returned while the copy stays in place.
  return RemoveEntry(*source);
}

}  // namespace velm::platform
