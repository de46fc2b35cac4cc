#include "platform/files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <utility>

namespace velm::platform {
namespace {

constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kRandomDigits = 16;
constexpr int kCreateAttempts = 8;

std::filesystem::path TemporaryBeside(const std::filesystem::path& target) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  return target.parent_path() / fmt::format(".{}.{:016x}{}", target.filename().string(), random(),
                                            kTemporarySuffix);
}

// Makes a rename durable. A folder that cannot be synced is no reason to call
// a written file a failure.
void SyncFolder(const std::filesystem::path& folder) {
  const UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Valid()) {
    ::fsync(fd.Get());
  }
}

bool IsOurTemporary(const std::string& name) {
  // ".<name>.<16 hex digits>.tmp"
  if (name.size() < 1 + 1 + 1 + kRandomDigits + kTemporarySuffix.size() || name.front() != '.' ||
      !name.ends_with(kTemporarySuffix)) {
    return false;
  }
  const std::size_t digitsEnd = name.size() - kTemporarySuffix.size();
  const std::size_t digitsStart = digitsEnd - kRandomDigits;
  if (name[digitsStart - 1] != '.') {
    return false;
  }
  return name.find_first_not_of("0123456789abcdef", digitsStart) == digitsEnd;
}

}  // namespace

Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return Fail(Error::FromErrno("write", written == 0 ? EIO : errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

AtomicFile::AtomicFile(std::filesystem::path target, std::filesystem::path temporary, UniqueFd fd)
    : target_(std::move(target)), temporary_(std::move(temporary)), fd_(std::move(fd)) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, {})),
      fd_(std::move(other.fd_)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    Discard();
    target_ = std::move(other.target_);
    temporary_ = std::exchange(other.temporary_, {});
    fd_ = std::move(other.fd_);
  }
  return *this;
}

AtomicFile::~AtomicFile() { Discard(); }

void AtomicFile::Discard() {
  fd_.Reset();
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
}

Result<AtomicFile> AtomicFile::Create(const std::filesystem::path& target, mode_t mode) {
  int problem = 0;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::filesystem::path temporary = TemporaryBeside(target);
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

Status AtomicFile::Write(std::string_view bytes) {
  if (Status written = WriteAll(fd_.Get(), bytes); !written) {
    return Fail(Error::Wrap(written.error().Text() + " " + temporary_.string(), written.error()));
  }
  return {};
}

Status AtomicFile::Commit(Durability durability) {
  if (durability == Durability::Synced && ::fsync(fd_.Get()) != 0) {
    return Fail(Error::FromErrno("write " + temporary_.string(), errno));
  }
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

Status ReplaceFile(const std::filesystem::path& target, std::string_view bytes, mode_t mode,
                   Durability durability) {
  Result<AtomicFile> file = AtomicFile::Create(target, mode);
  if (!file) {
    return Fail(file.error());
  }
  if (Status written = file->Write(bytes); !written) {
    return Fail(written.error());
  }
  return file->Commit(durability);
}

Result<UniqueFd> LockExclusively(const std::filesystem::path& lockFile) {
  constexpr mode_t kLockMode = 0600;
  UniqueFd fd(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kLockMode));
  if (!fd.Valid()) {
    return Fail(Error::FromErrno("open " + lockFile.string(), errno));
  }
  while (::flock(fd.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      return Fail(Error::FromErrno("lock " + lockFile.string(), errno));
    }
  }
  return fd;
}

void RemoveStaleTemporaries(const std::filesystem::path& folder, std::chrono::seconds age) {
  std::error_code failed;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (std::filesystem::directory_iterator entry(folder, failed), end; !failed && entry != end;
       entry.increment(failed)) {
    const std::string name = entry->path().filename().string();
    std::error_code ignored;
    if (!IsOurTemporary(name) || !entry->is_regular_file(ignored)) {
      continue;
    }
    const auto changed = entry->last_write_time(ignored);
    if (!ignored && now - changed > age) {
      std::filesystem::remove(entry->path(), ignored);
    }
  }
}

}  // namespace velm::platform
