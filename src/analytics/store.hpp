#pragma once
// The sessions recorded on this machine and not yet confirmed by the Vorn
// service, kept in sessions.json: one JSON object whose members are named
// "session:" + the session's id and hold the session's compact JSON text as
// a string.
//
// Several velm processes share the file: one ends while another uploads, or
// two end at the same moment. A store therefore remembers what this process
// put and deleted since it loaded, and a save re-reads the file under a lock
// and applies only those changes, so no process loses another's sessions or
// brings back one that another has already had confirmed.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "analytics/session.hpp"
#include "platform/error.hpp"

namespace velm::analytics {

class SessionStore {
 public:
  // Thousands of sessions; more is not a store velm wrote.
  static constexpr std::size_t kMaxFileBytes = std::size_t{32} << 20;

  // Loads `file`. A missing, unreadable, oversized or invalid file is an
  // empty store; it is replaced at the next save.
  explicit SessionStore(std::filesystem::path file, std::size_t maxFileBytes = kMaxFileBytes);
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  void Put(const std::string& key, std::string value);
  void Delete(const std::string& key);
  [[nodiscard]] std::vector<std::string> Keys() const;
  [[nodiscard]] std::optional<std::string> Get(const std::string& key) const;

  // Writes this process's puts and deletions into the file as it is now,
  // holding an exclusive lock on "<file>.lock" meanwhile; the file is
  // replaced in one step (mode 0666 less the umask) and made durable. The
  // store then holds what the file holds.
  Status Save();

  [[nodiscard]] const std::filesystem::path& File() const { return file_; }

 private:
  using Entries = std::map<std::string, std::string>;

  std::filesystem::path file_;
  std::size_t maxFileBytes_;
  mutable std::shared_mutex mutex_;
  Entries entries_;
  // Puts (a value) and deletions (nothing) not yet saved.
  std::map<std::string, std::optional<std::string>> changes_;
};

// "session:" followed by the decimal id.
std::string SessionKey(std::uint64_t sessionID);

// Puts `session` under its key, as its compact JSON text.
void StoreSession(SessionStore& store, const CommandSession& session);

}  // namespace velm::analytics
