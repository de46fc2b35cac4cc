#pragma once
// The usage sessions recorded on this machine and not yet confirmed by the
// Vorn service, kept in sessions.json: one JSON object whose members are
// named "session:" + the session's id and hold the session's compact JSON
// text as a string.
//
// Several velm processes share the file: one ends while another uploads, or
// two end at the same moment. A store therefore remembers what this process
// put and deleted, and a save re-reads the file under a lock and applies only
// those changes, so no process loses another's sessions or brings back one
// that another has already had confirmed.
//
// The file is read on the first question about its entries, not before: most
// invocations only add their own session, which a save merges in without it.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace velm::core {

class SessionStore {
 public:
  using Entries = std::map<std::string, std::string>;

  // Thousands of sessions; more is not a store velm wrote.
  static constexpr std::size_t kMaxFileBytes = std::size_t{32} << 20;

  // A missing, unreadable, oversized or invalid file is an empty store; it
  // is replaced at the next save.
  explicit SessionStore(std::filesystem::path file, std::size_t maxFileBytes = kMaxFileBytes);
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  void Put(const std::string& key, std::string value);
  void Delete(const std::string& key);
  [[nodiscard]] std::vector<std::string> Keys() const;
  [[nodiscard]] std::optional<std::string> Get(const std::string& key) const;

  // The keys this process has put so far, saved or not: an upload leaves out
  // those put after it began, so a run's own session waits for the next run
  // however slowly the upload reaches the store.
  [[nodiscard]] std::set<std::string> KeysPutHere() const;

  // Writes this process's puts and deletions into the file as it is now,
  // holding an exclusive lock on "<file>.lock" meanwhile; the file is
  // replaced in one step (mode 0666 less the umask). The store then holds
  // what the file holds.
  Status Save();

  // Save, with one more put chosen under the lock from the entries the file
  // holds at that moment: for a key that no other process has taken.
  using Choice = std::function<std::pair<std::string, std::string>(const Entries& onDisk)>;
  Status PutAndSave(const Choice& choose);

  // Reads, parses and encodes the file ahead of a save, on any thread: a
  // save that finds the file still holding the same text does neither again.
  void Prefetch();

  [[nodiscard]] const std::filesystem::path& File() const { return file_; }

  struct Snapshot;

 private:
  void LoadLocked() const;

  std::filesystem::path file_;
  std::size_t maxFileBytes_;
  mutable std::mutex mutex_;
  mutable std::optional<Entries> entries_;  // read on first use
  // Puts (a value) and deletions (nothing) not yet saved.
  std::map<std::string, std::optional<std::string>> changes_;
  std::shared_ptr<const Snapshot> snapshot_;  // the file as last read
  std::set<std::string> putHere_;
};

}  // namespace velm::core
