/*
 * Replaces, prepares and moves configuration files so that a failed step leaves the old file in
 * place. WriteAtomically fills a temporary file beside the target, flushes it and renames it over
 * the target, while two small guards close the descriptor and delete the temporary file on early
 * returns. New files and folders are created for the owner alone.
 */
#include "core/config_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace velm::core::config::files {
namespace {

constexpr mode_t kOwnerOnlyFile = 0600;
constexpr mode_t kOwnerOnlyFolder = 0700;

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  [[nodiscard]] int Get() const { return fd_; }
  [[nodiscard]] bool Valid() const { return fd_ >= 0; }
  // Closing can report a late write error, so the caller wants its answer.
  int Close() {
    const int closed = ::close(fd_);
    // Marked closed even after a failure: the number may already belong to another file, which the
    // destructor must not close.
    fd_ = -1;
    return closed;
  }

 private:
  int fd_;
};

// The temporary file goes away on every path except a successful rename.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!renamed_) {
      ::unlink(path_.c_str());
    }
  }
  [[nodiscard]] const std::string& Path() const { return path_; }
  void MarkRenamed() { renamed_ = true; }

 private:
  std::string path_;
  bool renamed_ = false;
};

Status WriteAll(int fd, std::string_view text, const std::string& name) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    // An interrupting signal is no failure, so the same write is tried again; a partial write
    // likewise goes on with the rest.
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0) {
      return Fail(Error::FromErrno("write " + name, errno));
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Makes the rename itself durable; a folder that cannot be synced is no reason
// to call a written file a failure.
void SyncFolder(const std::filesystem::path& folder) {
  // A bare file name has an empty parent path, which means the current directory.
  const UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Valid()) {
    ::fsync(fd.Get());
  }
}

bool IsFolder(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(path, ignored);
}

}  // namespace

Status WriteAtomically(const std::filesystem::path& target, std::string_view text) {
  // In the target's folder, since rename cannot cross file systems. mkstemp fills in the X's in
  // place, so pattern then holds the real name.
  std::string pattern = target.string() + ".XXXXXX";
  UniqueFd fd(::mkstemp(pattern.data()));
  if (!fd.Valid()) {
    return Fail(Error::FromErrno("open " + pattern, errno));
  }
  TemporaryFile temporary(pattern);
  // Done before any text is written; unlike a creation mode, fchmod is not narrowed by the umask.
  if (::fchmod(fd.Get(), kOwnerOnlyFile) != 0) {
    return Fail(Error::FromErrno("chmod " + temporary.Path(), errno));
  }
  if (Status written = WriteAll(fd.Get(), text, temporary.Path()); !written) {
    return Fail(written.error());
  }
  // The data must reach the disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (::fsync(fd.Get()) != 0 || fd.Close() != 0) {
    return Fail(Error::FromErrno("write " + temporary.Path(), errno));
  }
  if (::rename(temporary.Path().c_str(), target.c_str()) != 0) {
    return Fail(Error::FromErrno("rename " + temporary.Path() + " " + target.string(), errno));
  }
  temporary.MarkRenamed();
  SyncFolder(target.parent_path());
  return {};
}

Status CreatePrivateFolders(const std::filesystem::path& folder) {
  std::filesystem::path current;
  for (const std::filesystem::path& part : folder) {
    current /= part;
    if (::mkdir(current.c_str(), kOwnerOnlyFolder) == 0) {
      continue;
    }
    // Saved at once, because IsFolder may change errno. An existing folder is accepted with its
    // permissions unchanged; anything else of that name is reported as ENOTDIR.
    const int problem = errno;
    if (problem != EEXIST || !IsFolder(current)) {
      return Fail(Error::FromErrno("mkdir " + current.string(), problem == EEXIST ? ENOTDIR : problem));
    }
  }
  return {};
}

Result<std::filesystem::path> SetAside(const std::filesystem::path& file) {
  std::filesystem::path aside = file;
  // Appends without a separator: config.yaml becomes config.yaml.broken, and the rename replaces
  // an earlier file of that name.
  aside += ".broken";
  if (::rename(file.c_str(), aside.c_str()) != 0) {
    return Fail(Error::FromErrno("rename " + file.string() + " " + aside.string(), errno));
  }
  return aside;
}

}  // namespace velm::core::config::files
