#pragma once
// The usage record of one invocation (CommandSession) and the timed steps
// inside it (Event). The current session is shared: the main task, the
// hoist's request tasks and the two output readers of `start` add events and
// metadata while the command runs, and the end of the run serialises it. The
// session's reader/writer lock guards its fields and list of events; each
// event has a lock of its own, always taken after the session's, because its
// duration and metadata are set later from whichever task ends the step.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/usage.hpp"
#include "platform/error.hpp"

namespace velm::analytics {

// Deep enough for any record velm writes, shallow enough that a hostile
// store cannot make a reader or writer of it work hard.
inline constexpr std::size_t kMaxRecordDepth = 64;

// Members stay in the order written: the order is part of the record format.
using Json = nlohmann::ordered_json;
// Free-form facts, written in key order; entries are written whatever their
// value ("laptop": false included).
using MetadataMap = std::map<std::string, Json>;

struct EventFields {
  std::string Name;
  std::uint64_t Timestamp = 0;  // ms since the epoch
  std::uint64_t Duration = 0;   // ms; 0 while the step is not finished
  std::int64_t Counter = 0;
  std::string EventID;
  MetadataMap Metadata;
};

class Event final : public core::UsageEvent {
 public:
  explicit Event(EventFields fields) : fields_(std::move(fields)) {}

  void SetDuration() override { setDuration(); }
  void SetMetadata(const std::string& key, core::UsageValue value) override;

  // Marks the step finished now: the duration is now minus the timestamp.
  void setDuration();
  void setMetadata(const std::string& key, Json value);

  [[nodiscard]] EventFields Fields() const;
  // "name", "timestamp", "duration", "event_id", "insert_id", "metadata",
  // each left out when empty or zero.
  [[nodiscard]] Json ToJson() const;

 private:
  mutable std::mutex mutex_;
  EventFields fields_;
};

struct SessionFields {
  std::uint64_t Timestamp = 0;  // ms since the epoch
  std::uint64_t Duration = 0;   // ms
  std::string InvocationCommand;
  std::string MachineID;
  std::uint64_t SessionID = 0;  // ms since the epoch when the process started
  std::string WorkingDirectory;
  std::string RepositoryID;
  std::string ProductNameID;
  std::string NodeVersion;
  std::string YarnVersion;
  std::string VelmVersion;
  std::string Platform;
  std::int64_t NumCPUs = 0;
  std::string SystemMemory;
  std::string Arch;
  std::string Language;
  std::string Territory;
  std::int64_t Counter = 0;
  std::string EventID;
  MetadataMap Metadata;
};

class CommandSession final : public core::UsageSession {
 public:
  explicit CommandSession(SessionFields fields, std::vector<std::shared_ptr<Event>> events = {})
      : fields_(std::move(fields)), events_(std::move(events)) {}

  std::shared_ptr<core::UsageEvent> AddEvent(const std::string& name) override { return addEvent(name); }
  void SetMetadata(const std::string& key, core::UsageValue value) override;

  // A new session of this process: `fields` with the next value of the
  // process's counter and a fresh identifier.
  static std::shared_ptr<CommandSession> Create(SessionFields fields);

  // A session read back from its compact JSON text (the store's values).
  // Members of the wrong type fail; unknown members are ignored.
  static Result<std::shared_ptr<CommandSession>> Decode(std::string_view text);

  // Starts a step now, with the next counter value and a fresh identifier.
  // The caller keeps the event to finish it.
  std::shared_ptr<Event> addEvent(std::string name);
  void setMetadata(const std::string& key, Json value);
  // Ends the session now: the duration is now minus the timestamp.
  void setDuration();

  [[nodiscard]] std::uint64_t SessionID() const;
  // Files the session under another id: the one its start millisecond gave
  // may be taken by a velm process that started in the same millisecond.
  void setSessionID(std::uint64_t sessionID);
  [[nodiscard]] SessionFields Fields() const;
  [[nodiscard]] std::vector<std::shared_ptr<Event>> Events() const;
  // The members in record order, each left out when empty or zero; "events"
  // only when there are some.
  [[nodiscard]] Json ToJson() const;
  // ToJson() as compact text; invalid UTF-8 becomes U+FFFD.
  [[nodiscard]] std::string CompactJson() const;

 private:
  mutable std::shared_mutex mutex_;
  SessionFields fields_;
  std::vector<std::shared_ptr<Event>> events_;
};

// The key a session is stored under in sessions.json: "session:" followed by
// the decimal id.
std::string SessionKey(std::uint64_t sessionID);

}  // namespace velm::analytics
