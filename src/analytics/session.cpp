/*
 * Records a command run and its timed steps, and converts both to and from JSON. New sessions and
 * events draw a counter value and an identifier when made; tasks then add events, metadata and
 * durations under the locks. Writing leaves out empty text and zero numbers, and decoding leaves
 * absent members at their defaults, so both sides agree on what a missing member means. A member
 * added to the writer needs a matching read in DecodeFields or DecodeEvent, or it is lost when a
 * stored session is read back.
 */
#include "analytics/session.hpp"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <variant>

#include "analytics/identifiers.hpp"
#include "text/json.hpp"

namespace velm::analytics {
namespace {

// A clock put back while a step ran gives 0, not a wrapped-around duration.
std::uint64_t MillisSince(std::uint64_t timestamp) {
  const std::uint64_t now = nowMillis();
  return now > timestamp ? now - timestamp : 0;
}

void PutText(Json& record, const char* name, const std::string& value) {
  if (!value.empty()) {
    record[name] = value;
  }
}

template <class Number>
void PutNumber(Json& record, const char* name, Number value) {
  // Zero is also the value a reader starts from, so a number left out here reads back as 0.
  if (value != 0) {
    record[name] = value;
  }
}

void PutMetadata(Json& record, const MetadataMap& metadata) {
  if (metadata.empty()) {
    return;
  }
  // The keys are already unique and in order: no member-by-member lookups.
  record["metadata"] = Json::object_t(metadata.begin(), metadata.end());
}

// Reads the members of one decoded record, keeping the first problem. An
// absent or null member leaves the field as it was, as it was never written.
class MemberReader {
 public:
  // Keeps a reference to `record` and a view of `what`, so both must outlive the reader.
  MemberReader(const nlohmann::json& record, std::string_view what) : record_(record), what_(what) {}

  void Text(const char* name, std::string& into) {
    if (const nlohmann::json* member = Find(name); member != nullptr) {
      if (member->is_string()) {
        into = member->get<std::string>();
      } else {
        Problem(name, "text");
      }
    }
  }

  void Unsigned(const char* name, std::uint64_t& into) {
    if (const nlohmann::json* member = Find(name); member != nullptr) {
      // The parser marks whole numbers without a minus sign as unsigned, so -1, 1.0 and "5" are
      // all refused.
      if (member->is_number_unsigned()) {
        into = member->get<std::uint64_t>();
      } else {
        Problem(name, "a whole number of at least 0");
      }
    }
  }

  void Integer(const char* name, std::int64_t& into) {
    if (const nlohmann::json* member = Find(name); member != nullptr) {
      // The library counts signed and unsigned numbers alike as integers. An unsigned one above
      // the signed maximum, such as 9223372036854775808, would turn negative in the conversion, so
      // it is refused instead.
      const bool fits = member->is_number_integer() &&
                        (!member->is_number_unsigned() ||
                         member->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max());
      if (fits) {
        into = member->get<std::int64_t>();
      } else {
        Problem(name, "a whole number");
      }
    }
  }

  void Metadata(MetadataMap& into) {
    if (const nlohmann::json* member = Find("metadata"); member != nullptr) {
      if (!member->is_object()) {
        Problem("metadata", "an object");
        return;
      }
      // Values change here from the parser's JSON type, which sorts members by name, to the one
      // that keeps insertion order. A nested object therefore comes back with its members in name
      // order.
      for (const auto& [key, value] : member->items()) {
        into[key] = value;
      }
    }
  }

  // The member `name` when present and not null.
  const nlohmann::json* Find(const char* name) const {
    const auto member = record_.find(name);
    return member == record_.end() || member->is_null() ? nullptr : &*member;
  }

  void Problem(const char* name, const char* expected) {
    // Later problems are dropped, so the message names the first bad member in the order the
    // caller reads them.
    if (!problem_) {
      problem_ = Error(fmt::format("{} member \"{}\" is not {}", what_, name, expected));
    }
  }

  [[nodiscard]] const std::optional<Error>& Failure() const { return problem_; }

 private:
  const nlohmann::json& record_;
  std::string_view what_;
  std::optional<Error> problem_;
};

Result<std::shared_ptr<Event>> DecodeEvent(const nlohmann::json& record) {
  if (!record.is_object()) {
    return Fail("an entry of \"events\" is not an object");
  }
  EventFields fields;
  MemberReader reader(record, "event");
  reader.Text("name", fields.Name);
  reader.Unsigned("timestamp", fields.Timestamp);
  reader.Unsigned("duration", fields.Duration);
  reader.Integer("event_id", fields.Counter);
  reader.Text("insert_id", fields.EventID);
  reader.Metadata(fields.Metadata);
  // One check after all the reads is enough, because a read that fails only notes its problem and
  // leaves its field alone.
  if (reader.Failure()) {
    return Fail(*reader.Failure());
  }
  return std::make_shared<Event>(std::move(fields));
}

Result<std::vector<std::shared_ptr<Event>>> DecodeEvents(MemberReader& reader) {
  std::vector<std::shared_ptr<Event>> events;
  const nlohmann::json* list = reader.Find("events");
  // An absent list is normal: ToJson writes none for a session without events.
  if (list == nullptr) {
    return events;
  }
  if (!list->is_array()) {
    return Fail("session member \"events\" is not a list");
  }
  for (const nlohmann::json& record : *list) {
    Result<std::shared_ptr<Event>> event = DecodeEvent(record);
    // One bad entry fails the whole list, so a session is not returned with some of its events
    // silently missing.
    if (!event) {
      return Fail(event.error());
    }
    events.push_back(std::move(*event));
  }
  return events;
}

// The fields come back even when a member had the wrong type; the caller must look at the reader's
// Failure before using them.
SessionFields DecodeFields(MemberReader& reader) {
  SessionFields fields;
  reader.Unsigned("timestamp", fields.Timestamp);
  reader.Unsigned("duration", fields.Duration);
  reader.Text("invokedBy", fields.InvocationCommand);
  reader.Text("machineID", fields.MachineID);
  reader.Unsigned("sessionID", fields.SessionID);
  reader.Text("workingDirectory", fields.WorkingDirectory);
  reader.Text("repositoryID", fields.RepositoryID);
  reader.Text("productNameID", fields.ProductNameID);
  reader.Text("nodeVersion", fields.NodeVersion);
  reader.Text("yarnVersion", fields.YarnVersion);
  reader.Text("velmVersion", fields.VelmVersion);
  reader.Text("platform", fields.Platform);
  reader.Integer("numCPUs", fields.NumCPUs);
  reader.Text("systemMemory", fields.SystemMemory);
  reader.Text("arch", fields.Arch);
  reader.Text("language", fields.Language);
  reader.Text("territory", fields.Territory);
  reader.Integer("event_id", fields.Counter);
  reader.Text("insert_id", fields.EventID);
  reader.Metadata(fields.Metadata);
  return fields;
}

}  // namespace

// Each call measures again from the unchanged start: with a timestamp of 1000 and a clock at 1250
// the duration becomes 250. A step that ends within its first millisecond gets 0, and ToJson then
// leaves the duration out.
void Event::setDuration() {
  std::lock_guard lock(mutex_);
  fields_.Duration = MillisSince(fields_.Timestamp);
}

void Event::setMetadata(const std::string& key, Json value) {
  std::lock_guard lock(mutex_);
  fields_.Metadata[key] = std::move(value);
}

EventFields Event::Fields() const {
  // The caller gets a copy, which it can read without the lock and which does not follow later
  // changes.
  std::lock_guard lock(mutex_);
  return fields_;
}

Json Event::ToJson() const {
  // Held until the record is complete, so a task that finishes the step meanwhile cannot change
  // the metadata while it is being copied.
  std::lock_guard lock(mutex_);
  Json record = Json::object();
  PutText(record, "name", fields_.Name);
  PutNumber(record, "timestamp", fields_.Timestamp);
  PutNumber(record, "duration", fields_.Duration);
  PutNumber(record, "event_id", fields_.Counter);
  PutText(record, "insert_id", fields_.EventID);
  PutMetadata(record, fields_.Metadata);
  return record;
}

std::shared_ptr<CommandSession> CommandSession::Create(SessionFields fields) {
  // These two replace whatever the caller put in the fields. Decode does not pass through here, so
  // a stored session keeps its own counter and identifier.
  fields.Counter = ProcessEventCounter().Next();
  fields.EventID = getEventID();
  return std::make_shared<CommandSession>(std::move(fields));
}

Result<std::shared_ptr<CommandSession>> CommandSession::Decode(std::string_view text) {
  const Result<nlohmann::json> record = text::json::ParseBounded(text, kMaxRecordDepth);
  if (!record || !record->is_object()) {
    return Fail("the session is not a JSON object");
  }
  MemberReader reader(*record, "session");
  SessionFields fields = DecodeFields(reader);
  // DecodeEvents uses the same reader only for Find and returns its own errors, so this check
  // covers just the session's own members.
  if (reader.Failure()) {
    return Fail(*reader.Failure());
  }
  Result<std::vector<std::shared_ptr<Event>>> events = DecodeEvents(reader);
  if (!events) {
    return Fail(events.error());
  }
  return std::make_shared<CommandSession>(std::move(fields), std::move(*events));
}

std::shared_ptr<Event> CommandSession::addEvent(std::string name) {
  // The event is made before the lock is taken, which keeps the locked part to the append. Two
  // tasks adding at once may therefore land in the list in another order than their counter
  // values.
  auto event = std::make_shared<Event>(EventFields{.Name = std::move(name),
                                                   .Timestamp = nowMillis(),
                                                   .Duration = 0,
                                                   .Counter = ProcessEventCounter().Next(),
                                                   .EventID = getEventID(),
                                                   .Metadata = {}});
  std::unique_lock lock(mutex_);
  events_.push_back(event);
  // The list and the caller share the event, so a duration set later through this pointer shows up
  // in ToJson.
  return event;
}

void CommandSession::setMetadata(const std::string& key, Json value) {
  std::unique_lock lock(mutex_);
  fields_.Metadata[key] = std::move(value);
}

void CommandSession::setDuration() {
  std::unique_lock lock(mutex_);
  fields_.Duration = MillisSince(fields_.Timestamp);
}

std::uint64_t CommandSession::SessionID() const {
  std::shared_lock lock(mutex_);
  return fields_.SessionID;
}

void CommandSession::setSessionID(std::uint64_t sessionID) {
  std::unique_lock lock(mutex_);
  fields_.SessionID = sessionID;
}

SessionFields CommandSession::Fields() const {
  std::shared_lock lock(mutex_);
  return fields_;
}

std::vector<std::shared_ptr<Event>> CommandSession::Events() const {
  // The list is a snapshot but the events are not: events added later are absent, while changes to
  // a listed one show through.
  std::shared_lock lock(mutex_);
  return events_;
}

Json CommandSession::ToJson() const {
  // Tasks that add events or metadata wait until the record is built. Each event's lock is taken
  // inside this one, so code that holds an event's lock must not call into the session, or the two
  // could deadlock.
  std::shared_lock lock(mutex_);
  Json record = Json::object();
  PutNumber(record, "timestamp", fields_.Timestamp);
  PutNumber(record, "duration", fields_.Duration);
  PutText(record, "invokedBy", fields_.InvocationCommand);
  PutText(record, "machineID", fields_.MachineID);
  PutNumber(record, "sessionID", fields_.SessionID);
  PutText(record, "workingDirectory", fields_.WorkingDirectory);
  PutText(record, "repositoryID", fields_.RepositoryID);
  PutText(record, "productNameID", fields_.ProductNameID);
  PutText(record, "nodeVersion", fields_.NodeVersion);
  PutText(record, "yarnVersion", fields_.YarnVersion);
  PutText(record, "velmVersion", fields_.VelmVersion);
  PutText(record, "platform", fields_.Platform);
  PutNumber(record, "numCPUs", fields_.NumCPUs);
  PutText(record, "systemMemory", fields_.SystemMemory);
  PutText(record, "arch", fields_.Arch);
  PutText(record, "language", fields_.Language);
  PutText(record, "territory", fields_.Territory);
  if (!events_.empty()) {
    Json events = Json::array();
    for (const std::shared_ptr<Event>& event : events_) {
      events.push_back(event->ToJson());
    }
    record["events"] = std::move(events);
  }
  PutNumber(record, "event_id", fields_.Counter);
  PutText(record, "insert_id", fields_.EventID);
  PutMetadata(record, fields_.Metadata);
  return record;
}

std::string CommandSession::CompactJson() const {
  // An indent of -1 gives a single line. The replace handler is needed because a path can hold
  // bytes that are not UTF-8, and the default handler throws on those.
  return ToJson().dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

namespace {

Json MetadataValue(const core::UsageValue& value) {
  // The lambda is generic, so the JSON type follows the alternative held, and a new alternative
  // needs no change here as long as Json can be built from it.
  return std::visit([](const auto& held) { return Json(held); }, value);
}

}  // namespace

void Event::SetMetadata(const std::string& key, core::UsageValue value) {
  setMetadata(key, MetadataValue(value));
}

void CommandSession::SetMetadata(const std::string& key, core::UsageValue value) {
  setMetadata(key, MetadataValue(value));
}

// Id 42 gives "session:42". ListStoredSessions compares this text with the stored key, so another
// form would make it refuse sessions saved earlier.
std::string SessionKey(std::uint64_t sessionID) {
  return "session:" + std::to_string(sessionID);
}

}  // namespace velm::analytics
