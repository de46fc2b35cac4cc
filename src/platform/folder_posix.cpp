/*
 * Works on the entries of a held folder through calls that take a descriptor and one name, so no
 * step looks a path up from the root. The public methods check the names they are given and pass
 * them to helpers that rely on that check. Removing and copying walk a tree depth first and hold a
 * descriptor at each level. A move is first tried as a rename and becomes a copy followed by a
 * removal only between file systems.
 */
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <memory>

#include "platform/files.hpp"
#include "platform/files_detail.hpp"
#include "platform/folder.hpp"

namespace velm::platform {

// These sit beneath the message a caller shows: a link found in the way gives "it is a symbolic
// link" wrapped around LinkInTheWayError.
const Error LinkInTheWayError("a symbolic link is in the way");
const Error NoSuchEntryError("there is nothing by that name");
const Error NotAFolderError("not a folder");

namespace {

// O_DIRECTORY makes the open fail on anything but a folder, and O_CLOEXEC keeps the descriptor out
// of programs started later.
constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr std::size_t kCopyChunk = std::size_t{128} << 10;

// The NUL test matters because c_str() ends at the first one: "a\0b" would be checked as three
// characters but opened as "a".
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

Error NotAPlainName() {
  return Error("it is not a single name in its folder");
}

// Why `name` in `folder` could not be opened with O_NOFOLLOW, `code` being
// the errno: a link in its place reads as ELOOP (or ENOTDIR for a folder).
Error WhyNotOpened(int folder, const std::string& name, int code) {
  if (code == ENOENT) {
    return Error::Wrap("it does not exist", NoSuchEntryError);
  }
  struct stat info {};
  // The open has already failed, so this second look only picks the message. If the entry has
  // changed since, or cannot be examined, the original errno is reported below.
  if ((code == ELOOP || code == ENOTDIR) &&
      ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(info.st_mode)) {
      return Error::Wrap("it is a symbolic link", LinkInTheWayError);
    }
    if (code == ENOTDIR) {
      return Error::Wrap("it is not a folder", NotAFolderError);
    }
  }
  return Error::FromErrno("it cannot be opened", code);
}

Result<UniqueFd> OpenFolderAt(int folder, const std::string& name) {
  UniqueFd child(::openat(folder, name.c_str(), kOpenFolder));
  if (!child.Valid()) {
    return Fail(WhyNotOpened(folder, name, errno));
  }
  return child;
}

// A descriptor from dup shares its read position with `folder`, so without the rewind a second
// listing of the same folder would start where the first one ended.
Result<std::vector<std::string>> NamesIn(int folder) {
  // The stream owns a descriptor of its own, read from the start.
  const int copy = ::dup(folder);
  if (copy < 0) {
    return Fail(Error::FromErrno("it cannot be listed", errno));
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> stream(::fdopendir(copy), ::closedir);
  if (!stream) {
    // closedir is not run on a null stream, so the copy has to be closed by hand, and errno is
    // saved first because close may change it.
    const int problem = errno;
    ::close(copy);
    return Fail(Error::FromErrno("it cannot be listed", problem));
  }
  ::rewinddir(stream.get());
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared before each call
    // tells the two apart.
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno != 0) {
        return Fail(Error::FromErrno("it cannot be listed", errno));
      }
      return names;
    }
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
}

// Tries a plain unlink first, which also removes a link itself, and treats the entry as a folder
// only when that is refused. The first failure ends the walk, and what was removed before it stays
// removed.
Status RemoveEntry(int folder, const std::string& name) {
  if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) {
    return {};
  }
  // Linux says EISDIR for a folder, POSIX EPERM: either way empty it first.
  if (errno != EISDIR && errno != EPERM) {
    return Fail(Error::FromErrno("it cannot be removed", errno));
  }
  Result<UniqueFd> child = OpenFolderAt(folder, name);
  if (!child) {
    return Fail(child.error());
  }
  // The names are all collected before anything is removed, so deleting entries cannot disturb the
  // listing.
  Result<std::vector<std::string>> names = NamesIn(child->Get());
  if (!names) {
    return Fail(names.error());
  }
  for (const std::string& inner : *names) {
    if (Status removed = RemoveEntry(child->Get(), inner); !removed) {
      return removed;
    }
  }
  if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return Fail(Error::FromErrno("it cannot be removed", errno));
  }
  return {};
}

Status CopyBytes(int from, int to) {
  std::vector<char> chunk(kCopyChunk);
  for (;;) {
    const ssize_t got = ::read(from, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return Fail(Error::FromErrno("it cannot be read", errno));
    }
    if (got == 0) {
      return {};
    }
    if (Status written = WriteAll(to, std::string_view(chunk.data(), static_cast<std::size_t>(got)));
        !written) {
      return written;
    }
  }
}

Status CopyEntry(int from, const std::string& name, int to, const std::string& toName);

Status CopyFile(int from, const std::string& name, int to, const std::string& toName, mode_t mode) {
  // CopyEntry looked at the name, not at this descriptor. O_NONBLOCK keeps the open from waiting
  // if a FIFO has taken the name since, and the check below looks at what was really opened.
  const UniqueFd in(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in.Valid()) {
    return Fail(WhyNotOpened(from, name, errno));
  }
  if (Status regular = detail::CheckRegularFile(in.Get()); !regular) {
    return regular;
  }
  // O_EXCL refuses to write over an existing entry, and 0600 keeps the contents private to the
  // owner until the real mode is set.
  UniqueFd out(::openat(to, toName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.Valid()) {
    return Fail(Error::FromErrno("its copy cannot be created", errno));
  }
  if (Status copied = CopyBytes(in.Get(), out.Get()); !copied) {
    return copied;
  }
  // fchmod is not subject to the umask, so the mode arrives whole. close can report a late write
  // error, and Release keeps the destructor from closing the same descriptor again.
  if (::fchmod(out.Get(), mode) != 0 || ::close(out.Release()) != 0) {
    return Fail(Error::FromErrno("its copy cannot be finished", errno));
  }
  return {};
}

Status CopyFolder(int from, const std::string& name, int to, const std::string& toName, mode_t mode) {
  Result<UniqueFd> source = OpenFolderAt(from, name);
  if (!source) {
    return Fail(source.error());
  }
  // The owner needs write access while the folder is filled. A source of mode 0555 is made as 0700
  // and set to 0555 only after its entries are in.
  if (::mkdirat(to, toName.c_str(), 0700) != 0) {
    return Fail(Error::FromErrno("its copy cannot be created", errno));
  }
  Result<UniqueFd> copy = OpenFolderAt(to, toName);
  if (!copy) {
    return Fail(copy.error());
  }
  Result<std::vector<std::string>> names = NamesIn(source->Get());
  if (!names) {
    return Fail(names.error());
  }
  for (const std::string& inner : *names) {
    if (Status copied = CopyEntry(source->Get(), inner, copy->Get(), inner); !copied) {
      return copied;
    }
  }
  if (::fchmod(copy->Get(), mode) != 0) {
    return Fail(Error::FromErrno("its copy cannot be finished", errno));
  }
  return {};
}

Status CopyLink(int from, const std::string& name, int to, const std::string& toName) {
  std::array<char, PATH_MAX> target{};
  const ssize_t length = ::readlinkat(from, name.c_str(), target.data(), target.size());
  // readlinkat cuts a long target silently, so a full buffer counts as too long: with a PATH_MAX
  // of 4096, a result of 4095 is accepted and 4096 refused.
  if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
    return Fail(Error::FromErrno("it cannot be read", length < 0 ? errno : ENAMETOOLONG));
  }
  if (::symlinkat(std::string(target.data(), static_cast<std::size_t>(length)).c_str(), to, toName.c_str()) !=
      0) {
    return Fail(Error::FromErrno("its copy cannot be created", errno));
  }
  return {};
}

Status CopyEntry(int from, const std::string& name, int to, const std::string& toName) {
  struct stat info {};
  if (::fstatat(from, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(WhyNotOpened(from, name, errno));
  }
  // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100644 becomes
  // 0644.
  const mode_t mode = info.st_mode & 07777;
  if (S_ISREG(info.st_mode)) {
    return CopyFile(from, name, to, toName, mode);
  }
  if (S_ISDIR(info.st_mode)) {
    return CopyFolder(from, name, to, toName, mode);
  }
  if (S_ISLNK(info.st_mode)) {
    return CopyLink(from, name, to, toName);
  }
  // Devices, sockets and FIFOs end here, and one of them anywhere in a tree fails the whole copy.
  return Fail("it is no file, folder or link");
}

}  // namespace

Result<Folder> Folder::Open(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) {
    return Fail(Error::FromErrno("it cannot be opened", errno));
  }
  return Folder(std::move(fd));
}

Result<Folder> Folder::Child(const std::string& name) const {
  if (!IsPlainName(name)) {
    return Fail(NotAPlainName());
  }
  Result<UniqueFd> child = OpenFolderAt(fd_.Get(), name);
  if (!child) {
    return Fail(child.error());
  }
  return Folder(std::move(*child));
}

Result<Folder> Folder::MakeChild(const std::string& name) const {
  if (!IsPlainName(name)) {
    return Fail(NotAPlainName());
  }
  // Another process making the same folder first is fine.
  if (::mkdirat(fd_.Get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
    return Fail(Error::FromErrno("it cannot be made", errno));
  }
  // EEXIST may also mean a file or a link of that name; Child refuses both, so only a real folder
  // is returned.
  return Child(name);
}

Result<Folder> Folder::Reopened() const {
  // Opening "." gives a read position of its own, which dup would not, and "." cannot be a link.
  UniqueFd again(::openat(fd_.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!again.Valid()) {
    return Fail(Error::FromErrno("it cannot be opened", errno));
  }
  return Folder(std::move(again));
}

Result<std::optional<EntryKind>> Folder::KindOf(const std::string& name) const {
  if (!IsPlainName(name)) {
    return Fail(NotAPlainName());
  }
  struct stat info {};
  if (::fstatat(fd_.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    // Only a missing entry counts as nothing; other failures, such as a refused search, stay
    // errors.
    if (errno == ENOENT) {
      return std::nullopt;
    }
    return Fail(Error::FromErrno("it cannot be examined", errno));
  }
  if (S_ISREG(info.st_mode)) {
    return EntryKind::File;
  }
  if (S_ISDIR(info.st_mode)) {
    return EntryKind::Folder;
  }
  return S_ISLNK(info.st_mode) ? EntryKind::Link : EntryKind::Other;
}

Result<std::vector<std::string>> Folder::Names() const {
  return NamesIn(fd_.Get());
}

Result<std::string> Folder::ReadFile(const std::string& name, std::size_t maxBytes) const {
  if (!IsPlainName(name)) {
    return Fail(NotAPlainName());
  }
  // Never waits: a FIFO in the file's place is opened at once, then refused.
  const UniqueFd file(::openat(fd_.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.Valid()) {
    return Fail(WhyNotOpened(fd_.Get(), name, errno));
  }
  // The check is made on the open descriptor, so putting another entry under the name cannot
  // change what is read.
  if (Status regular = detail::CheckRegularFile(file.Get()); !regular) {
    return Fail(regular.error());
  }
  return detail::ReadToEnd(file.Get(), maxBytes);
}

Status Folder::RemoveAll(const std::string& name) const {
  if (!IsPlainName(name)) {
    return Fail(NotAPlainName());
  }
  // RemoveEntry does not check names itself, so the test above is what keeps a name like "../x"
  // from reaching outside this folder.
  return RemoveEntry(fd_.Get(), name);
}

Status Folder::MoveTo(const std::string& name, const Folder& to, const std::string& toName) const {
  if (!IsPlainName(name) || !IsPlainName(toName)) {
    return Fail(NotAPlainName());
  }
  if (::renameat(fd_.Get(), name.c_str(), to.fd_.Get(), toName.c_str()) == 0) {
    return {};
  }
  if (errno != EXDEV) {
    return Fail(Error::FromErrno("it cannot be moved", errno));
  }
  // The cleanup below removes whatever stands at `toName`, so an entry that was there before has
  // to be ruled out before copying starts.
  struct stat taken {};
  if (::fstatat(to.fd_.Get(), toName.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
    return Fail(Error::FromErrno("it cannot be moved", EEXIST));
  }
  if (Status copied = CopyEntry(fd_.Get(), name, to.fd_.Get(), toName); !copied) {
    // Half a copy is no copy: what it made goes, the original stays.
    static_cast<void>(RemoveEntry(to.fd_.Get(), toName));
    // The error of the copy is returned, whether or not the cleanup succeeded.
    return copied;
  }
  // Reached only after a complete copy. A failure here is returned while the copy stays in place.
  return RemoveEntry(fd_.Get(), name);
}

}  // namespace velm::platform
