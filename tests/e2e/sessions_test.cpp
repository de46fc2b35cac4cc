// The usage session every invocation leaves in sessions.json: what it
// records, what it only records as a digest, and several velm processes
// sharing the file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "analytics/identifiers.hpp"
#include "analytics/machine.hpp"
#include "platform/system.hpp"
#include "support/isolated_environment.hpp"
#include "support/runner.hpp"
#include "support/session_files.hpp"

namespace velm::testing {
namespace {

using analytics::hashString;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::SizeIs;

// Googletest builds a new fixture object for each test, so runs within one test share env_ with
// its sessions file, config and tool scripts, while the next test starts with another environment.
// Tests therefore count sessions from zero.
class Sessions : public ::testing::Test {
 protected:
  // A timeout is reported here as a non-fatal failure, so the result still reaches the caller and
  // its own checks run as well.
  RunResult Velm(const std::vector<std::string>& args) {
    RunResult result = RunVelm(args, env_);
    EXPECT_FALSE(result.timedOut) << result.out;
    return result;
  }
  // A config file that does not exist reads as an empty string. A check that something is absent
  // from it therefore also holds when velm wrote no config.
  [[nodiscard]] std::string Config() const {
    return env_.ReadFile(env_.UserConfigDir() / "config.yaml").value_or("");
  }

  IsolatedEnvironment env_;
};

TEST_F(Sessions, TwoRunsOneAfterTheOtherLeaveTwoUnderTheirStartTimes) {
  ASSERT_EQ(Velm({"version"}).exitCode, 0);
  ASSERT_EQ(Velm({"version"}).exitCode, 0);

  const auto sessions = StoredSessions(env_);
  ASSERT_THAT(sessions, SizeIs(2));
  for (const auto& [key, session] : sessions) {
    // The key is built from the session's own id: sessionID 1700000000000 would be stored under
    // "session:1700000000000". Two sessions with the same id would share one entry.
    EXPECT_EQ(key, "session:" + std::to_string(session.at("sessionID").get<std::uint64_t>()));
    EXPECT_EQ(session.at("invokedBy"), "version");
    // The id is the start time, so it may equal the session's timestamp but not exceed it.
    EXPECT_LE(session.at("sessionID").get<std::uint64_t>(), session.at("timestamp").get<std::uint64_t>());
  }
}

TEST_F(Sessions, RecordTheMachineTheToolsAndTheProjectOnlyAsDigests) {
  env_.WriteFile("package.json", R"({"productName": "Demo App"})");
  ASSERT_EQ(Velm({"version"}).exitCode, 0);

  const nlohmann::json session = OnlySession(env_);
  EXPECT_EQ(session.at("event_id"), 1);
  EXPECT_THAT(session.at("insert_id").get<std::string>(), MatchesRegex("[0-9a-v]{20}"));
  EXPECT_EQ(session.at("workingDirectory"), hashString(env_.WorkDir().string()));
  // The digest covers git's answer with its trailing newline. Trimming the answer before hashing
  // would change the recorded repositoryID.
  EXPECT_EQ(session.at("repositoryID"), hashString("https://example.invalid/repo.git\n"));
  EXPECT_EQ(session.at("productNameID"), hashString("Demo App"));
  EXPECT_EQ(session.at("nodeVersion"), "20.11.0");
  EXPECT_EQ(session.at("yarnVersion"), "4.1.0");
  EXPECT_EQ(session.at("velmVersion"), "1.0.0");
  EXPECT_EQ(session.at("platform"), platform::OsName());
  EXPECT_EQ(session.at("arch"), platform::ArchName());
  EXPECT_EQ(session.at("numCPUs"), platform::LogicalCpus());
  EXPECT_EQ(session.at("systemMemory"), analytics::ShortSize(platform::TotalMemoryBytes()));
  EXPECT_EQ(session.at("language"), "C");  // LANG=C.UTF-8
  // LANG=C.UTF-8 names no territory, and the key is then left out instead of being stored empty.
  EXPECT_FALSE(session.contains("territory"));
  EXPECT_FALSE(session.contains("events"));
  // Metadata is written whatever its value: "laptop": false included.
  EXPECT_EQ(session.at("metadata"), (nlohmann::json{{"laptop", platform::HasBattery()},
                                                    {"registry-channel", "production"},
                                                    {"velm-channel", "latest"},
                                                    {"vorn-channel", "production"}}));
  // These checks search the raw text of the file, so the folder or the product name is noticed
  // under whatever key it might appear.
  const std::string stored = *env_.ReadFile(SessionsFile(env_));
  EXPECT_THAT(stored, Not(HasSubstr(env_.WorkDir().string())));
  EXPECT_THAT(stored, Not(HasSubstr("Demo App")));
}

// What the tools said is recorded as they said it, JSON-escaped in the file;
// `info` shows none of their control characters.
TEST_F(Sessions, ToolAnswersAreKeptAsTheyCameAndShownWithoutControlCharacters) {
  const std::string origin = "https://example.invalid/\x1b[2Jrepo.git\n";
  // Recording drops the leading "v" and the final newline and nothing else:
  // "v20.11.0<ESC>]0;owned<BEL>\n" is stored as "20.11.0<ESC>]0;owned<BEL>". With that tail it
  // does not pass as a version for `info`, which reports node as not found.
  env_.Fakes().Script("node", {{.args = {"--version"}, .out = "v20.11.0\x1b]0;owned\x07\n"}});
  env_.Fakes().Script("git", {{.args = {"config"}, .prefix = true, .out = origin}});

  const RunResult info = Velm({"info"});

  EXPECT_THAT(info.out, HasSubstr("\n  Node version: not found\n"));
  EXPECT_THAT(info.out, Not(HasSubstr("\x1b]")));
  EXPECT_THAT(info.out, Not(HasSubstr("\x1b[2J")));
  const nlohmann::json session = OnlySession(env_);
  EXPECT_EQ(session.at("nodeVersion"), "20.11.0\x1b]0;owned\x07");
  EXPECT_EQ(session.at("repositoryID"), hashString(origin));
  // Parsing turns JSON escapes back into the control bytes, which is why the session above
  // contains them. The file itself must hold them only in escaped form, so it is read here as
  // plain text.
  const std::string stored = *env_.ReadFile(SessionsFile(env_));
  EXPECT_THAT(stored, Not(HasSubstr("\x1b")));
  EXPECT_THAT(stored, Not(HasSubstr("\x07")));
}

TEST_F(Sessions, TheMachineIdIsMadeOnTheFirstRunAndKept) {
  ASSERT_EQ(Velm({"version"}).exitCode, 0);
  const std::string first = Config();
  const std::size_t at = first.find("machine-id: \"");
  ASSERT_NE(at, std::string::npos) << first;
  // The prefix `machine-id: "` is 13 characters long, so the id starts at `at + 13`. The check
  // that a quote and a newline follow these 20 characters shows that the id is no longer than
  // that.
  const std::string id = first.substr(at + 13, 20);
  EXPECT_THAT(id, MatchesRegex("[0-9a-v]{20}"));
  EXPECT_THAT(first, HasSubstr("machine-id: \"" + id + "\"\n"));

  ASSERT_EQ(Velm({"version"}).exitCode, 0);
  // The whole file is compared, so a second run that changed any setting, not just the id, would
  // fail here.
  EXPECT_EQ(Config(), first);
  for (const auto& [key, session] : StoredSessions(env_)) {
    EXPECT_EQ(session.at("machineID"), id) << key;
  }
}

TEST_F(Sessions, InitRecordsNoProductNameAndAProjectWithoutOneRecordsTheEmptyDigest) {
  env_.WriteFile("app/package.json", R"({"name": "app"})");
  ASSERT_EQ(Velm({"version", "app"}).exitCode, 0);
  EXPECT_EQ(OnlySession(env_).at("productNameID"), hashString(""));

  // OnlySession is meant for a file with one session, so the one from the `version` run has to go
  // before `init` runs.
  std::filesystem::remove(SessionsFile(env_));
  env_.WriteFile("app/package.json", R"({"productName": "Demo"})");
  Velm({"init", "app"});  // this build cannot create projects yet; its session is kept all the same
  const nlohmann::json init = OnlySession(env_);
  EXPECT_EQ(init.at("invokedBy"), "init");
  // For `init` the digest is that of the folder named by the argument, not of the folder velm was
  // started in. The productName in that folder's package.json is deliberately present, to show
  // that `init` leaves the key out even so.
  EXPECT_EQ(init.at("workingDirectory"), hashString((env_.WorkDir() / "app").string()));
  EXPECT_FALSE(init.contains("productNameID"));
}

TEST_F(Sessions, OutsideAGitRepositoryTheRepositoryIsLeftOut) {
  // Exit code 1 is how `git config --get` answers when the key is not set.
  env_.Fakes().Script("git", {{.args = {"config"}, .prefix = true, .exitCode = 1}});
  ASSERT_EQ(Velm({"version"}).exitCode, 0);

  EXPECT_FALSE(OnlySession(env_).contains("repositoryID"));
  const auto calls = env_.Fakes().Calls("git");
  // One call has to be enough: a failed lookup is not repeated. The recorded working folder
  // matters because `--local` reads the configuration of the repository found from there.
  ASSERT_THAT(calls, SizeIs(1));
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"config", "--local", "--get", "remote.origin.url"}));
  EXPECT_EQ(calls[0].cwd, env_.WorkDir().string());
}

TEST_F(Sessions, ACommandThatFailsStillKeepsItsSession) {
  EXPECT_EQ(Velm({"install"}).exitCode, 1);
  EXPECT_EQ(OnlySession(env_).at("invokedBy"), "install");
}

TEST_F(Sessions, TwentyRunsAtOnceLeaveTwentySessionsInAValidFile) {
  constexpr int kRuns = 20;
  std::vector<std::thread> runs;
  // The vector gets its full size before the threads start, so each thread writes its own element
  // without a lock and nothing is reallocated meanwhile. A run that delivers no result leaves its
  // -1 behind.
  std::vector<int> exitCodes(kRuns, -1);
  for (int run = 0; run < kRuns; ++run) {
    // `run` is captured by value because the loop goes on changing it; the vector is captured by
    // reference and is read only after the joins.
    runs.emplace_back([this, &exitCodes, run] { exitCodes[run] = RunVelm({"version"}, env_).exitCode; });
  }
  for (std::thread& run : runs) {
    run.join();
  }

  EXPECT_THAT(exitCodes, ::testing::Each(0));
  // A process that wrote back a stale copy of the file would drop another's session and leave
  // fewer than 20. Since ids form the keys, the count also shows that runs starting together got
  // different ids.
  EXPECT_THAT(StoredSessions(env_), SizeIs(kRuns));
  EXPECT_THAT(Config(), HasSubstr("machine-id: "));
}

TEST_F(Sessions, DoNotTrackKeepsNoSessionAndAsksNoTool) {
  env_.Set("DO_NOT_TRACK", "1");
  const RunResult result = Velm({"version"});

  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "v1.0.0\n");
  EXPECT_FALSE(std::filesystem::exists(SessionsFile(env_)));
  EXPECT_THAT(env_.Fakes().Calls(), IsEmpty());
  EXPECT_THAT(Config(), Not(HasSubstr("machine-id")));

  env_.Set("DO_NOT_TRACK", "0");  // the convention's "no objection"
  ASSERT_EQ(Velm({"version"}).exitCode, 0);
  // A count of one covers both runs: this one left its session, and the run with tracking declined
  // left none.
  EXPECT_THAT(StoredSessions(env_), SizeIs(1));
}

TEST_F(Sessions, AShellCompletionRequestKeepsNoSessionAndAsksNoTool) {
  const RunResult result = Velm({"__complete", "switch", ""});

  EXPECT_EQ(result.exitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(SessionsFile(env_)));
  EXPECT_THAT(env_.Fakes().Calls(), IsEmpty());
}

}  // namespace
}  // namespace velm::testing
