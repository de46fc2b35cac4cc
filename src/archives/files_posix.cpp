// Writing files inside a folder on POSIX: the folder is walked by descriptors
// (openat with O_NOFOLLOW), so no component is ever reached through a link.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "archives/files.hpp"
#include "archives/files_detail.hpp"
#include "archives/names.hpp"
#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

namespace velm::archives {
namespace {

namespace fs = std::filesystem;
using platform::UniqueFd;

constexpr std::size_t kCopyChunk = std::size_t{128} << 10;
constexpr int kTemporaryNameAttempts = 100;

// Why `name` in `parent` cannot be passed through as a folder.
Error NotAFolder(int parent, const std::string& name, const std::string& shown) {
  // Opening a link with O_DIRECTORY and O_NOFOLLOW gives ELOOP or ENOTDIR depending on the system,
  // so errno does not tell a link from a plain file. This second look only picks the wording of
  // the error.
  struct stat existing {};
  if (::fstatat(parent, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(existing.st_mode)) {
    return Error(fmt::format("the path passes through the symbolic link {}", Printable(shown)));
  }
  return Error(fmt::format("{} is not a folder", Printable(shown)));
}

// The folder `name` in `parent`, made when missing, never reached through a
// symbolic link. `shown` names it in errors.
Result<UniqueFd> OpenFolder(int parent, const std::string& name, const std::string& shown) {
  // A missing folder takes two rounds: the open fails with ENOENT, mkdirat makes it, and the next
  // round opens it. Whoever made it, the folder then meets the same O_NOFOLLOW and O_DIRECTORY
  // checks.
  for (;;) {
    UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.Valid()) {
      return folder;
    }
    if (errno == ELOOP || errno == ENOTDIR) {
      return Fail(NotAFolder(parent, name, shown));
    }
    if (errno != ENOENT) {
      return Fail(Error::FromErrno("open " + Printable(shown), errno));
    }
    // Another process making the same folder first is fine.
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
      return Fail(Error::FromErrno("mkdir " + Printable(shown), errno));
    }
  }
}

// A new file beside the one it is to replace, removed unless renamed into place.
class TemporaryFile {
 public:
  static Result<TemporaryFile> Create(int folder) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
      // The process id keeps processes apart and the counter keeps threads apart. The counter
      // moves on with each attempt, so when .velm-42-0.tmp is taken the next try is
      // .velm-42-1.tmp.
      std::string name = fmt::format(".velm-{}-{}.tmp", ::getpid(), counter++);
      // O_EXCL makes the open fail with EEXIST on anything already there, a dangling link
      // included. Mode 0600 keeps other users out until Fill sets the final bits.
      UniqueFd file(
          ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (file.Valid()) {
        return TemporaryFile(folder, std::move(name), std::move(file));
      }
      if (errno != EEXIST) {
        return Fail(Error::FromErrno("create a temporary file", errno));
      }
    }
    return Fail("create a temporary file: every name tried is taken");
  }
  // The emptied name keeps the moved-from object's destructor from unlinking the file the new
  // object now owns.
  TemporaryFile(TemporaryFile&& other) noexcept
      : folder_(other.folder_), name_(std::exchange(other.name_, {})), file_(std::move(other.file_)) {}
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!name_.empty()) {
      ::unlinkat(folder_, name_.c_str(), 0);
    }
  }

  Status Fill(std::string_view contents, fs::perms mode) {
    if (Status written = platform::WriteAll(file_.Get(), contents); !written) {
      return written;
    }
    // Only the nine permission bits pass: 04755 becomes 0755. fchmod is not subject to the umask,
    // unlike the mode given to openat.
    const auto bits = static_cast<mode_t>(mode & fs::perms::all);
    if (::fchmod(file_.Get(), bits) != 0) {
      return Fail(Error::FromErrno("chmod a temporary file", errno));
    }
    // Some file systems report a failed write only at close, so the result is checked before the
    // rename. Release gives up the descriptor so that it is not closed twice.
    if (::close(file_.Release()) != 0) {
      return Fail(Error::FromErrno("close a temporary file", errno));
    }
    return {};
  }

  // Takes the place of `name`, whatever file or link is there.
  Status RenameTo(const std::string& name, const std::string& shown) {
    // Both names are in the same folder, so the rename is one step: a reader finds the old file or
    // the whole new one.
    if (::renameat(folder_, name_.c_str(), folder_, name.c_str()) != 0) {
      return Fail(Error::FromErrno("rename to " + Printable(shown), errno));
    }
    name_.clear();
    return {};
  }

 private:
  TemporaryFile(int folder, std::string name, UniqueFd file)
      : folder_(folder), name_(std::move(name)), file_(std::move(file)) {}

  // Borrowed: it must stay open until this object is destroyed, since the destructor unlinks
  // through it.
  int folder_;
  std::string name_;  // empty once renamed
  UniqueFd file_;
};

}  // namespace

Status detail::WriteComponents(const fs::path& folder, const std::vector<std::string>& components,
                               std::string_view contents, fs::perms mode) {
  // The caller's own folder may be a link; O_NOFOLLOW applies from the first component below it.
  UniqueFd current(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current.Valid()) {
    return Fail(Error::FromErrno("open " + folder.string(), errno));
  }
  std::string shown;
  // Stops before the last component, the file's name: for a/b/c it opens a, then b in a, with
  // shown going from a to a/b.
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    shown += (shown.empty() ? "" : "/") + components[i];
    Result<UniqueFd> next = OpenFolder(current.Get(), components[i], shown);
    if (!next) {
      return Fail(next.error());
    }
    current = std::move(*next);
  }
  Result<TemporaryFile> temporary = TemporaryFile::Create(current.Get());
  if (!temporary) {
    return Fail(temporary.error());
  }
  if (Status filled = temporary->Fill(contents, mode); !filled) {
    return filled;
  }
  return temporary->RenameTo(components.back(), Join(components));
}

Status copyFile(const fs::path& source, const fs::path& destination) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.Valid()) {
    return Fail(Error::FromErrno("open " + source.string(), errno));
  }
  // Opened after the source, so a source that cannot be opened leaves the destination untruncated.
  UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out.Valid()) {
    return Fail(Error::FromErrno("open " + destination.string(), errno));
  }
  std::vector<char> chunk(kCopyChunk);
  for (;;) {
    const ssize_t got = ::read(in.Get(), chunk.data(), chunk.size());
    if (got == 0) {
      break;
    }
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Fail(Error::FromErrno("read " + source.string(), errno));
    }
    // Only the bytes just read are written: with full reads, a file of 300000 bytes goes out as
    // 131072, 131072 and 37856.
    if (Status written =
            platform::WriteAll(out.Get(), std::string_view(chunk.data(), static_cast<std::size_t>(got)));
        !written) {
      const Error& cause = written.error();
      return Fail(Error::Wrap(fmt::format("{}: {}", destination.string(), cause.Text()), cause));
    }
  }
  if (::close(out.Release()) != 0) {
    return Fail(Error::FromErrno("close " + destination.string(), errno));
  }
  return {};
}

}  // namespace velm::archives
