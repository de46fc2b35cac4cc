// Stored sessions going to the Vorn service: in the background before a
// command, and on demand with the hidden `flush` command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/isolated_environment.hpp"
#include "support/jwt_maker.hpp"
#include "support/registry_fake.hpp"
#include "support/runner.hpp"
#include "support/session_files.hpp"
#include "support/text.hpp"
#include "support/vorn_fake.hpp"

namespace velm::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;

// Each test starts velm with three stored sessions against fakes of the Vorn service and the
// registry, then compares what was sent with what is still in the store. Sessions leave the store
// only once the service confirms them, and the run's own session is stored as well, so counts of
// the whole store include it. The fakes' answers and the environment have to be set before the run
// they are meant for.
constexpr std::uint64_t kStoredEarlier[] = {1700000000001, 1700000000002, 1700000000003};

// A developer logged in, online (the production registry answers) and with
// three sessions of earlier runs stored.
class Upload : public ::testing::Test {
 protected:
  // The token is valid for 30 days and the registry answers, so both conditions for an upload hold
  // unless a test takes one away.
  void SetUp() override {
    env_.Set("VANTILE_PRODUCTION_VORN", vorn_.BaseUrl());
    env_.Set("VANTILE_PRODUCTION_REGISTRY", registry_.BaseUrl());
    env_.Set("VELM_TOKEN", JwtExpiringIn(std::chrono::days{30}));
    StoreSessions(env_, {std::begin(kStoredEarlier), std::end(kStoredEarlier)});
  }

  RunResult Velm(const std::vector<std::string>& args) { return RunVelm(args, env_); }

  // The keys of sessions.json but the one the last run stored for itself.
  [[nodiscard]] std::vector<std::string> EarlierKeys() const {
    std::vector<std::string> keys;
    for (const auto& [key, session] : StoredSessions(env_)) {
      // The prefix covers ids from 1700000000000 to 1700000000099. An id added to kStoredEarlier
      // outside that range would not be counted.
      if (key.starts_with("session:17000000000")) {
        keys.push_back(key);
      }
    }
    return keys;
  }

  [[nodiscard]] std::vector<std::string> UploadQueries() const {
    std::vector<std::string> queries;
    for (const VornRequest& request : vorn_.Requests()) {
      // Other requests to the service are skipped, so the size of the result is the number of
      // uploads.
      if (request.operation == VornOperation::SessionUpload) {
        queries.push_back(request.Json().at("query").get<std::string>());
      }
    }
    return queries;
  }

  VornFake vorn_;
  RegistryFake registry_;
  IsolatedEnvironment env_;
};

// The service refuses the second of three sessions. The store must then hold two: the refused one
// and the session of the flush run itself.
TEST_F(Upload, FlushSendsEverySessionInOneMutationAndOnlyConfirmedOnesLeave) {
  vorn_.SetSessionAnswer("session1700000000002", "not stored");

  const RunResult result = Velm({"flush"});

  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "");
  // flush starts no upload before its own.
  const std::vector<std::string> queries = UploadQueries();
  ASSERT_THAT(queries, SizeIs(1));
  EXPECT_THAT(queries[0], ::testing::StartsWith("mutation {\n"));
  for (const std::uint64_t id : kStoredEarlier) {
    // Each session has its own alias in the mutation, such as session1700000000001, which lets the
    // service answer for each one separately.
    EXPECT_THAT(queries[0], HasSubstr("session" + std::to_string(id) + ": uploadSession(sessionData: \""));
  }
  for (const VornRequest& request : vorn_.Requests()) {
    EXPECT_EQ(request.Header("Authorization"), *env_.Get("VELM_TOKEN"));
  }
  EXPECT_THAT(EarlierKeys(), ElementsAre("session:1700000000002"));
  EXPECT_THAT(StoredSessions(env_), SizeIs(2)) << "flush's own session waits for the next run";
}

// An error for the whole request confirms nothing, so all three sessions stay for a later attempt.
TEST_F(Upload, AnErrorReplyLeavesTheStoreAndFlushPrintsItAndFails) {
  vorn_.FailWith(VornOperation::SessionUpload, {"database-update"});

  const RunResult result = Velm({"flush"});

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "graphql: database-update\n");
  EXPECT_THAT(EarlierKeys(), SizeIs(3));
}

TEST_F(Upload, EveryOtherCommandUploadsBeforeItRuns) {
  const RunResult result = Velm({"version"});

  EXPECT_EQ(result.exitCode, 0);
  EXPECT_THAT(UploadQueries(), SizeIs(1));
  EXPECT_THAT(EarlierKeys(), ::testing::IsEmpty());
  EXPECT_THAT(StoredSessions(env_), SizeIs(1)) << "the run's own session is kept for the next";
}

// The registry's delay of 500 ms pushes the upload behind the moment when the command stores its
// session. The upload must neither send that fourth session nor lose it when it removes the three
// confirmed ones.
TEST_F(Upload, AnUploadThatReachesTheStoreLateStillLeavesTheRunsOwnSession) {
  // The online check answers after the command has stored its session.
  registry_.AnswerAfter(std::chrono::milliseconds(500));

  const RunResult result = Velm({"version"});

  EXPECT_EQ(result.exitCode, 0);
  ASSERT_THAT(UploadQueries(), SizeIs(1));
  EXPECT_EQ(Occurrences(UploadQueries()[0], "uploadSession("), std::size(kStoredEarlier));
  EXPECT_THAT(EarlierKeys(), ::testing::IsEmpty());
  EXPECT_THAT(StoredSessions(env_), SizeIs(1)) << "the run's own session is kept for the next";
}

// With tracking off, flush stops before any network use. The second flush finds an empty store,
// because the first stored no session, and still asks the registry's root once.
TEST_F(Upload, NothingStoredSendsNothingButTheNetworkIsChecked) {
  std::filesystem::remove(SessionsFile(env_));
  env_.Set("DO_NOT_TRACK", "1");  // so that no run stores a session either

  EXPECT_EQ(Velm({"flush"}).out, "DO_NOT_TRACK is set: no usage data is sent.\n");
  EXPECT_EQ(registry_.TotalRequests(), 0);

  env_.Unset("DO_NOT_TRACK");
  const RunResult result = Velm({"flush"});
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(UploadQueries(), ::testing::IsEmpty());
  EXPECT_EQ(registry_.RequestCount("/"), 1);
}

// Takes away one condition at a time. First nothing listens at the registry's address, then the
// registry is back but the token ran out an hour ago. Neither case may fail the command.
TEST_F(Upload, OfflineOrLoggedOutNothingIsSentAndFlushSaysNothing) {
  env_.Set("VANTILE_PRODUCTION_REGISTRY", "http://127.0.0.1:1/");
  RunResult result = Velm({"flush"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(EarlierKeys(), SizeIs(3));

  env_.Set("VANTILE_PRODUCTION_REGISTRY", registry_.BaseUrl());
  env_.Set("VELM_TOKEN", JwtExpiringIn(-std::chrono::hours{1}));
  result = Velm({"version"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "v1.0.0\n");
  EXPECT_THAT(UploadQueries(), ::testing::IsEmpty());
  // An expired token must not make a background upload start a login or a token exchange.
  EXPECT_EQ(vorn_.Count(VornOperation::Login) + vorn_.Count(VornOperation::TokenExchange), 0U);
}

}  // namespace
}  // namespace velm::testing
