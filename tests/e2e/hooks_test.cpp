// What runs around every command: the lookup of the newest velm and its
// notice, the developer's tools asked once, and how the run ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/isolated_environment.hpp"
#include "support/registry_fake.hpp"
#include "support/runner.hpp"
#include "support/sentry_sink.hpp"
#include "support/session_files.hpp"
#include "support/text.hpp"
#include "support/vorn_fake.hpp"

namespace velm::testing {
namespace {

using std::chrono::hours;
using std::chrono::system_clock;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;

constexpr const char* kNotice =
    "\n  A new version of Velm is available, version 1.6.2, this is version "
    "1.0.0\n  The latest version is available on the website:\n  ";

// The newest velm that `env` keeps in cache.json; empty when it keeps none.
std::string KeptLatestVelm(const IsolatedEnvironment& env) {
  const nlohmann::json cache =
      nlohmann::json::parse(env.ReadFile(env.UserConfigDir() / "cache.json").value_or("{}"));
  return cache.contains("velm-version") ? cache["velm-version"]["Object"].get<std::string>() : std::string();
}

class Hooks : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("VANTILE_PRODUCTION_VORN", vorn_.BaseUrl());
    env_.Set("VANTILE_PRODUCTION_REGISTRY", registry_.BaseUrl());
    env_.Set("VANTILE_INSTALL_URL", "https://install.example.test");
  }
  RunResult Velm(const std::vector<std::string>& args) { return RunVelm(args, env_); }

  VornFake vorn_;
  RegistryFake registry_;
  IsolatedEnvironment env_;
};

TEST_F(Hooks, ANewerVelmIsAnnouncedOnceARunBeforeTheCommand) {
  vorn_.SetLatestVelm("1.6.2");

  const RunResult version = Velm({"version"});
  EXPECT_EQ(version.out, std::string(kNotice) + "https://install.example.test\n\nv1.0.0\n");

  const RunResult info = Velm({"info"});
  EXPECT_EQ(Occurrences(info.out, "A new version of Velm is available"), 1U) << info.out;
  EXPECT_THAT(info.out, Not(HasSubstr("up to date")));
}

TEST_F(Hooks, AnAnswerKeptLessThanThreeHoursAgoAsksNoOneExceptInfo) {
  CacheLatestVelm(env_, "1.0.0", system_clock::now() + hours{1});
  ASSERT_EQ(Velm({"version"}).exitCode, 0);
  EXPECT_EQ(vorn_.Count(VornOperation::LatestVelm), 0U);

  ASSERT_EQ(Velm({"info"}).exitCode, 0);
  EXPECT_EQ(vorn_.Count(VornOperation::LatestVelm), 1U) << "info always asks afresh";
}

TEST_F(Hooks, AnExpiredAnswerIsAskedForAgainAndKeptForThreeHours) {
  CacheLatestVelm(env_, "1.0.0", system_clock::now() - hours{1});
  const auto before = system_clock::now();
  ASSERT_EQ(Velm({"version"}).exitCode, 0);

  EXPECT_EQ(vorn_.Count(VornOperation::LatestVelm), 1U);
  const nlohmann::json cache =
      nlohmann::json::parse(env_.ReadFile(env_.UserConfigDir() / "cache.json").value_or("{}"));
  ASSERT_TRUE(cache.contains("velm-version")) << cache;
  EXPECT_EQ(cache["velm-version"]["Object"], "0.0.0");
  const auto kept = system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::nanoseconds(cache["velm-version"]["Expiration"].get<std::int64_t>())));
  EXPECT_GE(kept, before + hours{3});
  EXPECT_LE(kept, system_clock::now() + hours{3});
}

// The command may not wait for the lookup, but the run does not throw its
// answer away: the next run shows the notice without asking again.
TEST_F(Hooks, AnAnswerTooLateForTheNoticeIsKeptForTheNextRun) {
  // Long enough for the test to release the answer once the command has
  // printed; the first run waits this long before its command.
  env_.Set("VANTILE_VERSION_LOOKUP_WAIT_MS", "2000");
  vorn_.SetLatestVelm("1.6.2");
  vorn_.Hold(VornOperation::LatestVelm);

  const std::unique_ptr<PtySession> first = StartVelmInPty({"version"}, env_);
  ASSERT_TRUE(first->ExpectOutput("v1.0.0"));
  vorn_.Release(VornOperation::LatestVelm);
  ASSERT_EQ(first->Wait(), 0);
  EXPECT_THAT(first->Output(), Not(HasSubstr("A new version of Velm")));
  EXPECT_EQ(KeptLatestVelm(env_), "1.6.2");

  const RunResult second = Velm({"version"});
  EXPECT_EQ(second.out, std::string(kNotice) + "https://install.example.test\n\nv1.0.0\n");
  EXPECT_EQ(vorn_.Count(VornOperation::LatestVelm), 1U);
}

// A server version is kept as it came and is no version at all: the line
// that says so and the error reach the terminal without its control
// characters.
TEST_F(Hooks, AServerVersionWithControlCharactersCannotBeCompared) {
  for (const std::string latest : {"1.2.3\x1b[31m", "9.9.9\n", "\x1b]0;owned\x07"}) {
    IsolatedEnvironment env;
    env.Set("VANTILE_PRODUCTION_VORN", vorn_.BaseUrl());
    vorn_.SetLatestVelm(latest);

    const RunResult result = RunVelm({"version"}, env);

    EXPECT_THAT(result.out, StartsWith("Unable to compare this version of Velm to the server version\n"));
    EXPECT_THAT(result.out, EndsWith("\nv1.0.0\n"));
    EXPECT_EQ(Occurrences(result.out, "\n"), 3U) << "the error is one line: " << result.out;
    EXPECT_TRUE(std::ranges::all_of(result.out, [](char c) { return c == '\n' || (c >= ' ' && c != 0x7F); }))
        << result.out;
    EXPECT_EQ(KeptLatestVelm(env), latest);
  }
}

TEST_F(Hooks, EachToolIsAskedOnceARun) {
  ASSERT_EQ(Velm({"info"}).exitCode, 0);

  EXPECT_THAT(env_.Fakes().Calls("node"), SizeIs(1));
  EXPECT_THAT(env_.Fakes().Calls("yarn"), SizeIs(1));
  EXPECT_THAT(env_.Fakes().Calls("git"), SizeIs(1));
}

TEST_F(Hooks, AnUnrecoverableErrorStillStoresTheSessionAndExitsOne) {
  SentrySink sink;
  env_.Set("VANTILE_SENTRY_DSN", sink.Dsn());
  env_.KnowNewestVelm();
  // A project without an Electron version: install-electron fails before it
  // needs a login or the network.
  env_.WriteFile(
      env_.WorkDir() / "package.json",
      R"({"templateName": "electron", "templateVersion": "20.0.1", "velmVersionRange": ">=0.1.0"})");

  const RunResult result = Velm({"install-electron"});

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.out, ::testing::HasSubstr("Could not install electron.\n"));
  EXPECT_EQ(OnlySession(env_).at("invokedBy"), "install-electron");
  const auto events = sink.Events();
  ASSERT_THAT(events, SizeIs(1));
  // The scope the session set up: its channels and tool versions.
  EXPECT_EQ(events[0]["tags"]["node-version"], "20.11.0");
  EXPECT_EQ(events[0]["tags"]["vorn-channel"], "production");
}

TEST_F(Hooks, DoNotTrackSendsNoCrashReport) {
  SentrySink sink;
  env_.Set("VANTILE_SENTRY_DSN", sink.Dsn());
  env_.Set("DO_NOT_TRACK", "true");

  EXPECT_EQ(Velm({"install"}).exitCode, 1);
  EXPECT_THAT(sink.Envelopes(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace velm::testing
