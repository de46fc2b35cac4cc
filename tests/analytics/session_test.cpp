// Usage sessions and events: their exact JSON, their numbering, and the
// session shared by several tasks.
#include "analytics/session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "analytics/identifiers.hpp"

namespace velm::analytics {
namespace {

// Fields left out of a designated initializer would each be a warning.
EventFields Step(std::string name, std::uint64_t timestamp, std::uint64_t duration = 0,
                 std::int64_t counter = 0, std::string id = "", MetadataMap metadata = {}) {
  // The defaults are the values that the JSON leaves out, so a test names only the members it
  // wants to see.
  EventFields fields;
  fields.Name = std::move(name);
  fields.Timestamp = timestamp;
  fields.Duration = duration;
  fields.Counter = counter;
  fields.EventID = std::move(id);
  fields.Metadata = std::move(metadata);
  return fields;
}

SessionFields SessionWith(std::uint64_t id, std::uint64_t timestamp = 0, MetadataMap metadata = {}) {
  SessionFields fields;
  fields.SessionID = id;
  fields.Timestamp = timestamp;
  fields.Metadata = std::move(metadata);
  return fields;
}

// RepositoryID and Territory are empty on purpose, to show that they vanish from the JSON. The
// metadata is given out of alphabetical order because the output sorts it. Fixed times and ids
// make the exact text predictable.
SessionFields EveryField() {
  return SessionFields{.Timestamp = 1700000000123,
                       .Duration = 4567,
                       .InvocationCommand = "start",
                       .MachineID = "9m4e2mr0ui3e8a215n4g",
                       .SessionID = 1700000000000,
                       .WorkingDirectory = "wd=",
                       .RepositoryID = "",
                       .ProductNameID = "pn=",
                       .NodeVersion = "20.11.0",
                       .YarnVersion = "4.1.0",
                       .VelmVersion = "1.2.3",
                       .Platform = "linux",
                       .NumCPUs = 8,
                       .SystemMemory = "16G",
                       .Arch = "amd64",
                       .Language = "en",
                       .Territory = "",
                       .Counter = 1,
                       .EventID = "s1",
                       .Metadata = {{"velm-channel", "latest"}, {"laptop", false}}};
}

TEST(SessionJson, MembersInRecordOrderEmptyOnesLeftOutMetadataKept) {
  std::vector<std::shared_ptr<Event>> events = {
      std::make_shared<Event>(Step("yarn-install", 1700000000200, 0, 2, "e2")),
      std::make_shared<Event>(Step("electron-install", 1700000000300, 150, 3, "e3", {{"cached", true}})),
  };
  const CommandSession session(EveryField(), events);

  // The adjacent literals join into one text without spaces or line breaks. The events stand
  // before the session's own event_id, insert_id and metadata. The first event has duration 0 and
  // no metadata, so both members are missing there.
  EXPECT_EQ(
      session.CompactJson(),
      R"({"timestamp":1700000000123,"duration":4567,"invokedBy":"start","machineID":"9m4e2mr0ui3e8a215n4g",)"
      R"("sessionID":1700000000000,"workingDirectory":"wd=","productNameID":"pn=","nodeVersion":"20.11.0",)"
      R"("yarnVersion":"4.1.0","velmVersion":"1.2.3","platform":"linux","numCPUs":8,"systemMemory":"16G",)"
      R"("arch":"amd64","language":"en","events":[)"
      R"({"name":"yarn-install","timestamp":1700000000200,"event_id":2,"insert_id":"e2"},)"
      R"({"name":"electron-install","timestamp":1700000000300,"duration":150,"event_id":3,"insert_id":"e3",)"
      R"("metadata":{"cached":true}}],)"
      R"("event_id":1,"insert_id":"s1","metadata":{"laptop":false,"velm-channel":"latest"}})");
}

TEST(SessionJson, NothingSetIsAnEmptyObjectWithoutEvents) {
  EXPECT_EQ(CommandSession(SessionFields{}).CompactJson(), "{}");
  EXPECT_EQ(Event(EventFields{}).ToJson().dump(), "{}");
  // Only the record's own members are dropped when empty. A false inside the metadata is a value
  // that was set, and it stays.
  const CommandSession falseOnly(SessionWith(0, 0, {{"laptop", false}}));
  EXPECT_EQ(falseOnly.CompactJson(), R"({"metadata":{"laptop":false}})");
}

TEST(SessionJson, InvalidUtf8IsReplacedNotThrown) {
  CommandSession session(SessionFields{});
  // The byte 0xFF cannot occur in UTF-8. It comes out as the replacement character U+FFFD, which
  // is the three bytes EF BF BD.
  session.setMetadata("product", "bad \xff byte");
  EXPECT_EQ(session.CompactJson(), "{\"metadata\":{\"product\":\"bad \xEF\xBF\xBD byte\"}}");
}

TEST(SessionNumbering, SessionThenItsEventsInCreationOrder) {
  // Create hands out the number and the identifier, whereas the plain constructor used in other
  // tests keeps the fields as they are given.
  const std::shared_ptr<CommandSession> session = CommandSession::Create(SessionWith(5));
  const std::shared_ptr<Event> first = session->addEvent("grabbing-template");
  const std::shared_ptr<Event> second = session->addEvent("yarn-install");

  const SessionFields fields = session->Fields();
  // Compared with the session's own number, not with fixed values, so the test does not depend on
  // how many numbers were handed out before it.
  EXPECT_EQ(first->Fields().Counter, fields.Counter + 1);
  EXPECT_EQ(second->Fields().Counter, fields.Counter + 2);
  EXPECT_EQ(fields.EventID.size(), 20U);
  EXPECT_NE(first->Fields().EventID, fields.EventID);
  EXPECT_NE(first->Fields().EventID, second->Fields().EventID);
  const std::vector<std::shared_ptr<Event>> events = session->Events();
  ASSERT_EQ(events.size(), 2U);
  // These compare pointers: the session holds the very event it returned, so a duration set later
  // through that pointer also shows up in the session's record.
  EXPECT_EQ(events[0], first);
  EXPECT_EQ(events[1], second);
}

TEST(SessionDuration, NowMinusTheTimestampAndNeverNegative) {
  Event started(Step("step", nowMillis() - 5000));
  // The lower bound is exact because the start lies 5000 ms back. The upper one leaves a minute
  // for a slow machine.
  started.setDuration();
  EXPECT_GE(started.Fields().Duration, 5000U);
  EXPECT_LT(started.Fields().Duration, 65000U);

  // With unsigned numbers, now minus a later timestamp would wrap round to a huge duration. The
  // expected result is 0.
  CommandSession fromTheFuture(SessionWith(1, nowMillis() + 100000));
  fromTheFuture.setDuration();
  EXPECT_EQ(fromTheFuture.Fields().Duration, 0U);
}

// The hoist and the two output readers write into the session while the end
// of the run may already be serialising it.
TEST(SharedSession, EventsAndMetadataFromSeveralTasksAreAllKept) {
  constexpr int kTasks = 4;
  constexpr int kEventsPerTask = 100;
  CommandSession session(SessionWith(1));
  std::vector<std::thread> tasks;
  for (int task = 0; task < kTasks; ++task) {
    // The task number is captured by value because the loop changes it. The session is captured by
    // reference, which holds because every thread is joined before the session goes out of scope.
    tasks.emplace_back([&session, task] {
      for (int index = 0; index < kEventsPerTask; ++index) {
        const std::shared_ptr<Event> event = session.addEvent("step");
        // Each task writes its own key over and over, so the value left at the end is its last
        // index, 99.
        session.setMetadata("task-" + std::to_string(task), index);
        event->setMetadata("index", index);
        event->setDuration();
      }
    });
  }
  std::size_t serialised = 0;
  // Serialises while the tasks are still adding. How many events a pass sees depends on timing, so
  // only the total size is used, and the content is checked after the joins.
  for (int pass = 0; pass < 50; ++pass) {
    serialised += session.CompactJson().size();
  }
  // Every thread must be joined before the first ASSERT below. A failed ASSERT returns from the
  // test, and destroying a thread that is still joinable ends the whole program.
  for (std::thread& task : tasks) {
    task.join();
  }

  EXPECT_GT(serialised, 0U);
  const Json record = session.ToJson();
  ASSERT_EQ(record["events"].size(), std::size_t{kTasks * kEventsPerTask});
  // A set keeps one copy of each number, so 400 entries mean that no two events share one.
  std::set<std::int64_t> counters;
  for (const Json& event : record["events"]) {
    counters.insert(event["event_id"].get<std::int64_t>());
    EXPECT_TRUE(event["metadata"].contains("index"));
  }
  EXPECT_EQ(counters.size(), std::size_t{kTasks * kEventsPerTask});
  for (int task = 0; task < kTasks; ++task) {
    EXPECT_EQ(record["metadata"]["task-" + std::to_string(task)], kEventsPerTask - 1);
  }
}

TEST(SessionDecode, GivesBackTheSameRecord) {
  // The event has no number and no identifier. Decoding must leave it so, since numbering it
  // afresh would add members and change the text. The nested metadata checks that objects and
  // arrays inside a value survive.
  const CommandSession original(
      EveryField(), {std::make_shared<Event>(Step("x", 1, 0, 0, "", {{"deep", {{"a", {1, 2}}}}}))});
  const Result<std::shared_ptr<CommandSession>> decoded = CommandSession::Decode(original.CompactJson());
  ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
  EXPECT_EQ((*decoded)->CompactJson(), original.CompactJson());
}

TEST(SessionDecode, UnknownMembersAndNullsAreIgnored) {
  // A null counts as a missing member and not as a wrong type. The unknown member is not carried
  // over, so it is gone when the session is written again.
  const Result<std::shared_ptr<CommandSession>> decoded =
      CommandSession::Decode(R"({"sessionID":3,"future":[1],"arch":null,"events":null})");
  ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
  EXPECT_EQ((*decoded)->CompactJson(), R"({"sessionID":3})");
}

TEST(SessionDecode, WrongShapesFail) {
  // This text is well-formed JSON with balanced brackets, so the depth of the nesting is the only
  // reason for it to be refused.
  const std::string tooDeep = R"({"metadata":{"a":)" + std::string(200, '[') + std::string(200, ']') + "}}";
  // Values are not converted to fit: "1" is no timestamp, 1.5 is not cut to 1, and a CPU count of
  // 2^64 - 1 is refused although it is a whole number. One bad event fails the whole session.
  const std::vector<std::string> cases = {
      "",
      "not json",
      "[]",
      R"({"timestamp":"1"})",
      R"({"timestamp":-1})",
      R"({"duration":1.5})",
      R"({"numCPUs":18446744073709551615})",
      R"({"invokedBy":3})",
      R"({"metadata":[]})",
      R"({"events":{}})",
      R"({"events":[3]})",
      R"({"events":[{"name":false}]})",
      tooDeep,
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(CommandSession::Decode(text).has_value()) << text.substr(0, 60);
  }
}

}  // namespace
}  // namespace velm::analytics
