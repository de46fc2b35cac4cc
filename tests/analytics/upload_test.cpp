// The upload's mutation text and what a reply confirms.
#include "analytics/upload.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace velm::analytics {
namespace {

using core::SessionStore;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using velm::testing::TempFolder;

// Leaves the timestamp and counters at zero, so the JSON holds just the command, the id and any
// metadata. An empty command is left out as well.
std::shared_ptr<CommandSession> SessionOf(std::uint64_t id, std::string command, MetadataMap metadata = {}) {
  SessionFields fields;
  fields.InvocationCommand = std::move(command);
  fields.SessionID = id;
  fields.Metadata = std::move(metadata);
  return std::make_shared<CommandSession>(std::move(fields));
}

// Binary mode keeps line ends as they are, so two readings can be compared byte for byte. A file
// that cannot be opened reads as empty text.
std::string ReadText(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

TEST(UploadMutation, OneAliasedLinePerSessionInTheOrderGiven) {
  // The ids are neither rising nor falling, so sorting them in either direction would be noticed.
  const std::vector<std::shared_ptr<CommandSession>> sessions = {SessionOf(3, "init"), SessionOf(1, "start"),
                                                                 SessionOf(2, "build")};
  // Each session's JSON travels as a GraphQL string, which is why every quote inside it has a
  // backslash. The alias carries the session id.
  EXPECT_EQ(generateQueryForBatchUploadingOfSessions(sessions),
            R"(mutation {
session3: uploadSession(sessionData: "{\"invokedBy\":\"init\",\"sessionID\":3}")
session1: uploadSession(sessionData: "{\"invokedBy\":\"start\",\"sessionID\":1}")
session2: uploadSession(sessionData: "{\"invokedBy\":\"build\",\"sessionID\":2}")
})");
  EXPECT_EQ(generateQueryForBatchUploadingOfSessions({}), "mutation {\n}");
}

TEST(UploadMutation, AQuoteInMetadataIsEscapedTwice) {
  const std::vector<std::shared_ptr<CommandSession>> sessions = {
      SessionOf(7, "", {{"product", R"(say "hi")"}})};
  // JSON first turns the quote into \" and the GraphQL string then escapes both of those
  // characters, which gives \\\" in the mutation.
  EXPECT_EQ(generateQueryForBatchUploadingOfSessions(sessions),
            R"(mutation {
session7: uploadSession(sessionData: "{\"sessionID\":7,\"metadata\":{\"product\":\"say \\\"hi\\\"\"}}")
})");
}

TEST(GraphQLString, QuotesBackslashesAndUnprintableCharacters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", R"("plain")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"tab\there", R"("tab\u0009here")"},
      {"del\x7f", R"("del\u007f")"},
      {"next\xC2\x85line", R"("next\u0085line")"},
      {"sep\xE2\x80\xA8", R"("sep\u2028")"},
      {"caf\xC3\xA9 \xF0\x9F\x9A\x80", "\"caf\xC3\xA9 \xF0\x9F\x9A\x80\""},
      {"bad\xFF", R"("bad\ufffd")"},
      {"cut\xE2\x82", R"("cut\ufffd\ufffd")"},
      {"overlong\xC0\xAF", R"("overlong\ufffd\ufffd")"},
      {"surrogate\xED\xA0\x80", R"("surrogate\ufffd\ufffd\ufffd")"},
  };
  for (const auto& [text, quoted] : cases) {
    EXPECT_EQ(QuoteGraphQLString(text), quoted) << quoted;
  }
}

class UploadReplyTest : public ::testing::Test {
 protected:
  // Puts sessions 1 to 3 on disk, and each test then opens the file anew. EXPECT is used because
  // an ASSERT returns from its function in a way that a constructor does not allow.
  UploadReplyTest() {
    SessionStore store(File());
    for (const std::uint64_t id : {1, 2, 3}) {
      store.Put(SessionKey(id), SessionOf(id, "build")->CompactJson());
    }
    EXPECT_TRUE(store.Save().has_value());
  }
  [[nodiscard]] std::filesystem::path File() const { return temp_.Path() / "sessions.json"; }

  TempFolder temp_;
};

TEST_F(UploadReplyTest, ListingDecodesEveryStoredSession) {
  const Result<std::vector<std::shared_ptr<CommandSession>>> sessions =
      ListStoredSessions(SessionStore(File()));
  ASSERT_TRUE(sessions.has_value()) << sessions.error().Text();
  ASSERT_EQ(sessions->size(), 3U);
  EXPECT_EQ((*sessions)[1]->CompactJson(), R"({"invokedBy":"build","sessionID":2})");
}

TEST_F(UploadReplyTest, AnUndecodableOrMisfiledSessionFailsTheListing) {
  SessionStore store(File());
  store.Put("session:4", "not json");
  const auto undecodable = ListStoredSessions(store);
  ASSERT_FALSE(undecodable.has_value());
  EXPECT_THAT(undecodable.error().Text(), HasSubstr("\"session:4\""));

  // The unreadable entry has to go first, so that the second failure can only come from the
  // mismatch between key 5 and id 6.
  store.Delete("session:4");
  store.Put("session:5", R"({"sessionID":6})");
  EXPECT_FALSE(ListStoredSessions(store).has_value());
}

TEST_F(UploadReplyTest, ConfirmingTwoOfThreeLeavesExactlyTheThird) {
  SessionStore store(File());
  // Only "ok" confirms a session. Another text, such as the one for session2, is a valid reply but
  // keeps the session for later.
  const nlohmann::json data = {{"session1", "ok"}, {"session2", "not stored"}, {"session3", "ok"}};
  ASSERT_TRUE(ConfirmUploadedSessions(store, data).has_value());

  EXPECT_THAT(SessionStore(File()).Keys(), ElementsAre("session:2"));
}

TEST_F(UploadReplyTest, OnlyTheFirstWordSessionIsTurnedIntoAKey) {
  SessionStore store(File());
  // Replacing the first "session" in the alias sessionsession1 gives the key session:session1.
  // Replacing every one would give session:session:1 and leave this entry behind. The null for
  // session2 confirms nothing, yet it is no error.
  store.Put("session:session1", "{}");
  ASSERT_TRUE(ConfirmUploadedSessions(store, {{"sessionsession1", "ok"}, {"session2", nullptr}}).has_value());
  EXPECT_THAT(SessionStore(File()).Keys(), ElementsAre("session:1", "session:2", "session:3"));
}

TEST_F(UploadReplyTest, AMemberThatIsNotTextLeavesTheStoreUnchanged) {
  const std::string before = ReadText(File());
  for (const nlohmann::json& wrong :
       {nlohmann::json(5), nlohmann::json(true), nlohmann::json::object(), nlohmann::json::array()}) {
    SessionStore store(File());
    // The good answer for session1 comes first in the object's order. It must still not be
    // deleted, so the whole reply has to be checked before the store is touched.
    const nlohmann::json data = {{"session1", "ok"}, {"session2", wrong}};
    EXPECT_FALSE(ConfirmUploadedSessions(store, data).has_value()) << wrong;
    // The store in memory is checked as well as the file, since a deletion that was never saved
    // would show up only here.
    EXPECT_EQ(store.Keys().size(), 3U);
    EXPECT_EQ(ReadText(File()), before);
  }
  SessionStore store(File());
  EXPECT_FALSE(ConfirmUploadedSessions(store, nlohmann::json::array({"session1"})).has_value());
  EXPECT_EQ(ReadText(File()), before);
}

}  // namespace
}  // namespace velm::analytics
