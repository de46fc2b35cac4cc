// `velm info` and `velm version`, as a developer reads them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "analytics/machine.hpp"
#include "platform/system.hpp"
#include "support/isolated_environment.hpp"
#include "support/jwt_maker.hpp"
#include "support/registry_fake.hpp"
#include "support/runner.hpp"
#include "support/vorn_fake.hpp"

namespace velm::testing {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs `velm info` and `velm version` in an isolated environment and compares the printed text,
// line breaks included. A test first shapes what velm will find, through scripted tools, variables
// or fake services on loopback, and then runs it once. Fakes have to be started and their
// addresses set before that run, since velm learns of them through its environment.
class Info : public ::testing::Test {
 protected:
  RunResult Velm(const std::vector<std::string>& args) { return RunVelm(args, env_); }

  IsolatedEnvironment env_;
};

TEST_F(Info, WithoutNetworkEverySectionIsShownAndTheLastLineSaysSo) {
  // The tool prints a leading v, while the section shows 11.15.0 without it, followed by the
  // version required.
  env_.Fakes().Script("node", {{.args = {"--version"}, .out = "v11.15.0\n"}});
  env_.Fakes().Remove("yarn");
  env_.Set("PATH", env_.Fakes().BinFolder().string());  // no other yarn either

  const RunResult result = Velm({"info"});

  EXPECT_EQ(result.exitCode, 0);
  // The machine's values come from velm's own platform functions, so the text fits whichever
  // computer runs the test. It therefore checks layout and wording, not whether those values are
  // right.
  const std::string expectedStart =
      "\n  Velm details\n  Velm version: 1.0.0\n  Release channel: latest\n  Vorn channel: production"
      "\n  Registry channel: production\n\n  Dependency details\n  Node version: 11.15.0 (12.0.0 required)"
      "\n  Yarn version: not found\n\n  System Information\n  Platform: " +
      std::string(platform::OsName()) + "\n  Arch: " + std::string(platform::ArchName()) +
      "\n  Number of CPUs: " + std::to_string(platform::LogicalCpus()) +
      "\n  System Memory: " + analytics::ShortSize(platform::TotalMemoryBytes()) +
      "\n\n  You are not currently logged in. Login with velm login\n\n";
  EXPECT_THAT(result.out, StartsWith(expectedStart));
  EXPECT_THAT(result.out, EndsWith("\n  No internet connection detected, skipping version check.\n"));
}

TEST_F(Info, LoggedInAndUpToDate) {
  VornFake vorn;
  RegistryFake registry;
  // Equal to the version velm reports for itself, 1.0.0, which leads to the "up to date" line.
  vorn.SetLatestVelm("1.0.0");
  env_.Set("VANTILE_PRODUCTION_VORN", vorn.BaseUrl());
  env_.Set("VANTILE_PRODUCTION_REGISTRY", registry.BaseUrl());
  // An expiry 30 days ahead keeps the token valid during the run, so the user section replaces the
  // login hint.
  env_.Set("VELM_TOKEN", JwtExpiringIn(std::chrono::days{30}));
  env_.Set("VELM_EMAIL", "dev@example.com");

  const RunResult result = Velm({"info"});

  EXPECT_EQ(result.exitCode, 0);
  EXPECT_THAT(result.out, HasSubstr("\n\n  User details\n  Email: dev@example.com\n\n"));
  // Off a terminal the check's spinner leaves its line once.
  EXPECT_THAT(
      result.out,
      EndsWith("\n\nChecking if Velm is the latest version...\n  This version of Velm is up to date.\n"));
}

TEST_F(Info, DoNotTrackIsShown) {
  env_.Set("DO_NOT_TRACK", "1");
  const RunResult result = Velm({"info"});
  // The usage line stands between the registry channel and the blank line. Without the variable
  // that blank line follows the channel directly, as the first test expects.
  EXPECT_THAT(result.out, HasSubstr("\n  Registry channel: production\n  Usage data: "
                                    "not recorded or sent (DO_NOT_TRACK is set)\n\n"));
}

TEST_F(Info, VersionPrintsTheBuildsVersionAlone) {
  const RunResult result = Velm({"version"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "v1.0.0\n");
}

}  // namespace
}  // namespace velm::testing
