/*
 * Writes, reads and locks files through POSIX descriptors. A replacement goes from Create, which
 * opens a fresh temporary, through Write to Commit, which syncs if asked, closes and renames in
 * that order; until the rename succeeds, temporary_ names what Discard has to unlink. Reading
 * starts with Open, which checks the descriptor it just got, and later reads use that same
 * descriptor. Failures carry the text of errno or wrap a catalogue error that callers can find
 * with Is().
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "platform/files.hpp"
#include "platform/files_detail.hpp"

namespace velm::platform {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// Makes a rename durable. A folder that cannot be synced is no reason to call
// a written file a failure.
void SyncFolder(const std::filesystem::path& folder) {
  const UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Valid()) {
    ::fsync(fd.Get());
  }
}

std::filesystem::path FolderOf(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// Why someone besides the current user and the administrator could write
// what `info` describes, if anyone could.
std::optional<std::string_view> WhyOthersCouldWrite(const struct stat& info) {
  if ((info.st_mode & S_IWOTH) != 0) {
    return "is writable by every user";
  }
  // User 0 is the administrator. For a process running as user 1000, files owned by 1000 or 0 pass
  // and one owned by 1001 does not.
  if (info.st_uid != ::geteuid() && info.st_uid != 0) {
    return "belongs to another user";
  }
  return std::nullopt;
}

// `subject` names `path` in the error: "it", "its folder".
Status CheckWhoCanWrite(const std::filesystem::path& path, std::string_view subject) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return Fail(Error::FromErrno(fmt::format("{} cannot be examined", subject), errno));
  }
  if (const std::optional<std::string_view> why = WhyOthersCouldWrite(info)) {
    return Fail(Error::Wrap(fmt::format("{} {}", subject, *why), WritableByOthersError));
  }
  return {};
}

}  // namespace

Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      // A write that returns 0 does not set errno, so EIO stands in for whatever old value it
      // holds.
      return Fail(Error::FromErrno("write", written == 0 ? EIO : errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// A short count is an ordinary result, not the end. `room` has to be above 0, since a count of 0
// reads as the end.
Result<std::size_t> ReadSome(int fd, char* into, std::size_t room, const std::string& what) {
  for (;;) {
    const ssize_t got = ::read(fd, into, room);
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      return Fail(Error::FromErrno(what, errno));
    }
  }
}

Status RemoveFile(const std::filesystem::path& file) {
  if (::unlink(file.c_str()) != 0) {
    return Fail(Error::FromErrno("remove " + file.string(), errno));
  }
  return {};
}

void AtomicFile::Discard() {
  fd_.Reset();
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
}

Result<AtomicFile> AtomicFile::Create(const std::filesystem::path& target, mode_t mode) {
  detail::RemoveStaleTemporariesOnce(target.parent_path());
  int problem = 0;
  for (int attempt = 0; attempt < detail::kCreateAttempts; ++attempt) {
    std::filesystem::path temporary = detail::TemporaryBeside(target);
    // O_EXCL makes the open fail when the name exists, even as a link, so no other file is written
    // to. Only that clash, EEXIST, leads to another name; other problems end the loop.
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.Valid()) {
      return AtomicFile(target, std::move(temporary), std::move(fd));
    }
    problem = errno;
    if (problem != EEXIST) {
      break;
    }
  }
  return Fail(Error::FromErrno("create a file beside " + target.string(), problem));
}

Status AtomicFile::Commit(Durability durability) {
  // Synced before the rename, so that the target's name does not reach the disk ahead of the
  // content.
  if (durability == Durability::Synced && ::fsync(fd_.Get()) != 0) {
    return Fail(Error::FromErrno("write " + temporary_.string(), errno));
  }
  // A close may report a write that failed late, so it comes before the rename, while the old
  // target is still in place.
  if (::close(fd_.Release()) != 0) {
    return Fail(Error::FromErrno("write " + temporary_.string(), errno));
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    return Fail(Error::FromErrno("rename " + temporary_.string() + " " + target_.string(), errno));
  }
  temporary_.clear();
  if (durability == Durability::Synced) {
    SyncFolder(target_.parent_path());
  }
  return {};
}

Result<RegularFile> RegularFile::Open(const std::filesystem::path& file, Links links) {
  const int noFollow = links == Links::Refuse ? O_NOFOLLOW : 0;
  // O_NONBLOCK makes opening a FIFO return at once, so that CheckRegularFile can refuse it.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | noFollow));
  if (!fd.Valid()) {
    const int problem = errno;
    // With O_NOFOLLOW, a link as the last part of the path gives ELOOP. When links are followed,
    // the same code means too many of them and stays an ordinary failure.
    if (problem == ELOOP && links == Links::Refuse) {
      return Fail(Error::Wrap("it is a link", NotRegularFileError));
    }
    return Fail(Error::FromErrno("it cannot be opened", problem));
  }
  if (Status regular = detail::CheckRegularFile(fd.Get()); !regular) {
    return Fail(regular.error());
  }
  return RegularFile(file, std::move(fd));
}

Status detail::CheckRegularFile(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return Fail(Error::FromErrno("it cannot be examined", errno));
  }
  if (!S_ISREG(info.st_mode)) {
    return Fail(Error::Wrap("it is not a regular file", NotRegularFileError));
  }
  return {};
}

Result<std::string> detail::ReadToEnd(int fd, std::size_t maxBytes) {
  const auto tooLarge = [maxBytes] {
    return Error::Wrap(fmt::format("it is larger than {} bytes", maxBytes), FileTooLargeError);
  };
  struct stat info {};
  // Refuses a large file before reading any of it. A failed fstat is passed over, as the loop
  // below keeps the bound too.
  if (::fstat(fd, &info) == 0 && static_cast<std::uintmax_t>(info.st_size) > maxBytes) {
    return Fail(tooLarge());
  }
  std::string text;
  std::array<char, kReadChunk> chunk{};
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return Fail(Error::FromErrno("it cannot be read", errno));
    }
    if (got == 0) {
      return text;
    }
    text.append(chunk.data(), static_cast<std::size_t>(got));
    // With a bound of 100, a file of exactly 100 bytes passes; `text` runs over the bound by one
    // chunk at most.
    if (text.size() > maxBytes) {  // grew since it was measured
      return Fail(tooLarge());
    }
  }
}

Status RegularFile::CheckNoOtherUserCanWrite() const {
  struct stat info {};
  if (::fstat(fd_.Get(), &info) != 0) {
    return Fail(Error::FromErrno("it cannot be examined", errno));
  }
  if (const std::optional<std::string_view> why = WhyOthersCouldWrite(info)) {
    return Fail(Error::Wrap(fmt::format("it {}", *why), WritableByOthersError));
  }
  // Someone who can write the folder could put another file under this name, so the file's own
  // permissions are not enough.
  return CheckWhoCanWrite(FolderOf(path_), "its folder");
}

Status CheckNoOtherUserCanWrite(const std::filesystem::path& folder) {
  return CheckWhoCanWrite(folder, "it");
}

Result<ExclusiveLock> ExclusiveLock::Acquire(const std::filesystem::path& lockFile, mode_t mode) {
  UniqueFd fd(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode));
  if (!fd.Valid()) {
    return Fail(Error::FromErrno("open " + lockFile.string(), errno));
  }
  // flock ties the lock to this one open of the file, so a second Acquire waits even within the
  // same process, and in the same thread it would wait for itself. The wait has no time limit.
  while (::flock(fd.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      return Fail(Error::FromErrno("lock " + lockFile.string(), errno));
    }
  }
  return ExclusiveLock(std::move(fd));
}

}  // namespace velm::platform
