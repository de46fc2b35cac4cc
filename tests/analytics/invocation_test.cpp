// The end of a run's session, and the facts a session takes from the project.
#include "analytics/invocation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "analytics/flush.hpp"
#include "analytics/identifiers.hpp"
#include "support/temp_folder.hpp"

namespace velm::analytics {
namespace {

using ::testing::ElementsAre;
using velm::testing::TempFolder;

// Gives each test its own app with a session store on a file in a fresh folder. Members are
// destroyed in reverse order, so the folder is declared first and outlasts the app and the store.
class SessionEnd : public ::testing::Test {
 protected:
  SessionEnd() { app_->SetStoredSessions(store_); }
  // The body of a destructor runs before the members go, so app_ still exists during this wait.
  ~SessionEnd() override { (void)blockOnFlush(); }  // an upload must not outlive its App

  // Dates the start back so that a test gets a long session without sleeping.
  static std::shared_ptr<CommandSession> StartedAgo(std::uint64_t millis, std::uint64_t id = 42) {
    SessionFields fields;
    fields.InvocationCommand = "start";
    fields.SessionID = id;
    fields.Timestamp = nowMillis() - millis;
    return std::make_shared<CommandSession>(std::move(fields));
  }

  TempFolder temp_;
  core::ScopedApp app_;
  std::shared_ptr<core::SessionStore> store_ =
      std::make_shared<core::SessionStore>(temp_.Path() / "sessions.json");
};

TEST(UploadsAtEnd, OnlyASessionOfMoreThanTenSeconds) {
  EXPECT_FALSE(uploadsAtEnd(0));
  // The limit itself does not count: 10'000 ms stays behind and 10'001 ms goes up.
  EXPECT_FALSE(uploadsAtEnd(10'000));
  EXPECT_TRUE(uploadsAtEnd(10'001));
}

TEST_F(SessionEnd, AShortSessionIsStoredAndLeftForTheNextRun) {
  const auto session = StartedAgo(5);
  closeSession(*session);

  EXPECT_FALSE(app_->LatestUpload().has_value());
  // A second store opened on the same file shows that the session reached the disk and not only
  // the memory of store_.
  const auto stored = core::SessionStore(store_->File()).Get("session:42");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, session->CompactJson());
  EXPECT_GE(session->Fields().Duration, 5U);
}

TEST_F(SessionEnd, ALongSessionIsUploadedAtTheEndOfItsOwnRun) {
  closeSession(*StartedAgo(60'000));

  ASSERT_TRUE(app_->LatestUpload().has_value());
  EXPECT_TRUE(blockOnFlush().has_value()) << "not logged in: nothing sent, no error";
}

TEST_F(SessionEnd, AnIdAnotherProcessTookIsNotOverwritten) {
  // Stands in for another process: it writes to the file after the fixture has already created
  // store_.
  core::SessionStore other(store_->File());
  other.Put("session:42", "{\"sessionID\":42}");
  other.Put("session:43", "{\"sessionID\":43}");
  ASSERT_TRUE(other.Save().has_value());

  const auto session = StartedAgo(5, 42);
  endSession(*session);

  // 42 and 43 are both taken, so the session moves on to 44. Its own id changes too, which keeps
  // the stored JSON in step with its key.
  EXPECT_EQ(session->SessionID(), 44U);
  const core::SessionStore reread(store_->File());
  EXPECT_THAT(reread.Keys(), ElementsAre("session:42", "session:43", "session:44"));
  EXPECT_EQ(reread.Get("session:42"), "{\"sessionID\":42}");
  EXPECT_EQ(reread.Get("session:44"), session->CompactJson());
}

TEST(ProductNameID, ADigestOfTheNameAsWrittenOrNothingWithoutAProjectObject) {
  const TempFolder project;
  EXPECT_EQ(getProductNameID(project.Path()), "") << "no package.json";
  // An object without a textual productName gives the digest of empty text, while a file that is
  // no JSON object gives no digest at all.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"productName": "Demo App"})", hashString("Demo App")},
      {R"({"name": "demo"})", hashString("")},
      {R"({"productName": 7})", hashString("")},
      {R"(["productName"])", ""},
      {"not json", ""},
  };
  for (const auto& [content, expected] : cases) {
    // The same file is rewritten each round, so a result remembered for the folder would fail
    // here.
    project.Write("package.json", content);
    EXPECT_EQ(getProductNameID(project.Path()), expected) << content;
  }
}

}  // namespace
}  // namespace velm::analytics
