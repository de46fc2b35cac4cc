#pragma once
// Whole-file writes. Every file velm writes whole (configuration, caches,
// sessions, downloads, project files) goes through here, so that no reader
// ever sees half a file and no failure or crash leaves one under its name.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

namespace velm::platform {

// Writes all of `bytes`, going on after short writes and interrupted calls.
Status WriteAll(int fd, std::string_view bytes);
// Reads what `fd` has, at most `room` bytes, going on after interrupted calls:
// 0 at the end of the stream, a pipe whose writers are all gone included.
// The error reads "<what>: <reason>".
Result<std::size_t> ReadSome(int fd, char* into, std::size_t room, const std::string& what);
// Removes the file or link `file`; never a folder that stands in its place.
// The error reads "remove <file>: <reason>".
Status RemoveFile(const std::filesystem::path& file);

// Whether a committed file is flushed to disk before it takes its name.
// Unsynced suits files that are verified again before every use (downloads):
// a crash of the machine can then leave a bad file, which the check finds,
// but never a half-written one that passes for whole. It also suits files
// that every command rewrites and whose loss in a power cut costs little
// (the timed cache, usage records not yet sent), which read as empty when
// broken: waiting for the disk would hold up every command.
enum class Durability { Synced, Unsynced };

// A file written under a temporary name beside its target, which takes the
// target's place in one rename on Commit. Dropped uncommitted, it is removed.
// The temporary name is ".<target name>.<16 hex digits>.tmp"; stray ones of
// a killed process are what RemoveStaleTemporaries clears.
class AtomicFile {
 public:
  // `mode` is the new file's permissions, narrowed by the process's umask.
  // The first Create in a folder in this process also removes the
  // temporaries there that are more than a day old: a killed velm's debris.
  static Result<AtomicFile> Create(const std::filesystem::path& target, mode_t mode);
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  Status Write(std::string_view bytes);
  // Replaces the target; afterwards the object owns nothing.
  Status Commit(Durability durability = Durability::Synced);

  [[nodiscard]] const std::filesystem::path& Target() const { return target_; }

 private:
  AtomicFile(std::filesystem::path target, std::filesystem::path temporary, UniqueFd fd);
  void Discard();

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  UniqueFd fd_;
};

// `bytes` as the whole new content of `target`, through an AtomicFile.
Status ReplaceFile(const std::filesystem::path& target, std::string_view bytes, mode_t mode,
                   Durability durability = Durability::Synced);

// Removes temporaries of ours in `folder` last changed more than `age` ago:
// what a killed velm left behind. Failures are ignored: debris is no reason
// to fail the write that triggered the sweep.
void RemoveStaleTemporaries(const std::filesystem::path& folder, std::chrono::seconds age);

// --- reading files that anyone may have put in velm's way ------------------

// Why a file was not read: it is no regular file (a folder, a FIFO, a
// device), or it is larger than the reader accepts.
extern const Error NotRegularFileError;
extern const Error FileTooLargeError;
// Why a file is not trusted: a user other than the current one (or the
// administrator) could have written it.
extern const Error WritableByOthersError;

enum class Links { Follow, Refuse };

// A regular file opened for reading. Opening never waits (a FIFO in the
// file's place is refused, not waited on) and gives nothing but a regular
// file, so what is read is what the checks below looked at. Errors give the
// reason alone ("it is not a regular file"): the caller names the file.
class RegularFile {
 public:
  static Result<RegularFile> Open(const std::filesystem::path& file, Links links = Links::Follow);

  // The whole content; more than `maxBytes` is FileTooLargeError.
  Result<std::string> ReadAll(std::size_t maxBytes);
  // The next bytes, at most `room`; 0 at the end (see ReadSome).
  Result<std::size_t> Read(char* into, std::size_t room) {
    return ReadSome(fd_.Get(), into, room, "it cannot be read");
  }
  // WritableByOthersError, saying why ("it is writable by every user", "its
  // folder belongs to another user"), when the file or its folder is writable
  // by every user or belongs to a user other than the current one or the
  // administrator.
  [[nodiscard]] Status CheckNoOtherUserCanWrite() const;

 private:
  RegularFile(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::filesystem::path path_;
  UniqueFd fd_;
};

// RegularFile::Open and ReadAll in one step.
Result<std::string> ReadRegularFile(const std::filesystem::path& file, std::size_t maxBytes,
                                    Links links = Links::Follow);

// The check of RegularFile::CheckNoOtherUserCanWrite for a folder alone.
[[nodiscard]] Status CheckNoOtherUserCanWrite(const std::filesystem::path& folder);

// --- locks -----------------------------------------------------------------

// An exclusive lock between processes, and between threads that each take
// their own, held while the object lives. The lock file is created when
// missing and stays: removing it would let two processes lock different files.
class ExclusiveLock {
 public:
  static Result<ExclusiveLock> Acquire(const std::filesystem::path& lockFile, mode_t mode);

 private:
  explicit ExclusiveLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace velm::platform
