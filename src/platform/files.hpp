#pragma once
// Whole-file writes. Every file velm writes whole (configuration, caches,
// sessions, downloads, project files) goes through here, so that no reader
// ever sees half a file and no failure or crash leaves one under its name.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string_view>

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

namespace velm::platform {

// Writes all of `bytes`, going on after short writes and interrupted calls.
Status WriteAll(int fd, std::string_view bytes);

// Whether a committed file is flushed to disk before it takes its name.
// Unsynced suits files that are verified again before every use (downloads):
// a crash can then leave a bad file, which the check finds, but never a
// half-written one that passes for whole.
enum class Durability { Synced, Unsynced };

// A file written under a temporary name beside its target, which takes the
// target's place in one rename on Commit. Dropped uncommitted, it is removed.
// The temporary name is ".<target name>.<16 hex digits>.tmp"; stray ones of
// a killed process are what RemoveStaleTemporaries clears.
class AtomicFile {
 public:
  // `mode` is the new file's permissions, narrowed by the process's umask.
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

// An exclusive advisory lock (flock) on `lockFile`, created when missing,
// held for as long as the returned descriptor lives. velm processes that
// read, change and replace a shared file (sessions, configuration) hold the
// lock file beside it meanwhile, so no process writes over a change it never
// read. The lock file stays: removing it would let two processes lock
// different files.
Result<UniqueFd> LockExclusively(const std::filesystem::path& lockFile);

// Removes temporaries of ours in `folder` last changed more than `age` ago:
// what a killed velm left behind. Failures are ignored: debris is no reason
// to fail the write that triggered the sweep.
void RemoveStaleTemporaries(const std::filesystem::path& folder, std::chrono::seconds age);

}  // namespace velm::platform
