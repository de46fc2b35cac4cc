/*
 * Runs the helpers for outside tools against scripted fake programs found through PATH, so no real
 * yarn, git or node is needed. Each test scripts or removes a fake, calls the helper and checks
 * the result, and one also checks the recorded call. Output, exit status, time limit and process
 * group are covered; the last test only builds a description and starts nothing.
 */
#include "core/devtools.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "support/isolated_environment.hpp"
#include "support/scoped_environment.hpp"

namespace velm::core::devtools {
namespace {

using namespace std::chrono_literals;

// The developer's tools are found on PATH: here, the scriptable fakes.
class ToolPrograms : public ::testing::Test {
 protected:
  testing::IsolatedEnvironment env_;
  // Must stay below env_, as its initializer asks env_ for the folder of the fakes. Destruction
  // runs the other way round.
  testing::ScopedEnvironment path_{{{"PATH", env_.Fakes().BinFolder().string()}}};
};

TEST_F(ToolPrograms, CaptureTheStandardOutputInTheGivenFolder) {
  // The noise on stderr must not turn up in the captured text.
  env_.Fakes().Script("yarn", {{.args = {"--version"}, .out = "4.1.0\n", .err = "noise on stderr\n"}});
  const Result<std::string> version =
      CaptureOutput({.program = kYarn, .args = {"--version"}, .workingDirectory = env_.WorkDir()});
  ASSERT_TRUE(version.has_value()) << version.error().Text();
  EXPECT_EQ(*version, "4.1.0\n");
  const auto calls = env_.Fakes().Calls("yarn");
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].cwd, env_.WorkDir().string());
}

TEST_F(ToolPrograms, ANonZeroExitOrAMissingProgramFails) {
  // With prefix set, the script also answers calls that carry more arguments after config.
  env_.Fakes().Script("git", {{.args = {"config"}, .prefix = true, .exitCode = 1}});
  const Result<std::string> origin =
      CaptureOutput({.program = kGit, .args = {"config", "--local", "--get", "remote.origin.url"}});
  ASSERT_FALSE(origin.has_value());
  EXPECT_NE(origin.error().Text().find("exit status 1"), std::string::npos) << origin.error().Text();

  env_.Fakes().Remove("node");
  EXPECT_FALSE(CaptureOutput({.program = kNode, .args = {"--version"}}).has_value());
}

TEST_F(ToolPrograms, RunningPastTheLimitIsATimeOut) {
  env_.Fakes().Script("git", {{.args = {"config"}, .prefix = true, .forever = true}});
  const Result<std::string> origin =
      CaptureOutput({.program = kGit, .args = {"config", "--get", "remote.origin.url"}, .limit = 200ms});
  ASSERT_FALSE(origin.has_value());
  // A time-out has to be recognisable as such, apart from an ordinary failure.
  EXPECT_TRUE(origin.error().Is(TimeoutError)) << origin.error().Text();
}

TEST_F(ToolPrograms, LongLivedChildrenGetAGroupOfTheirOwn) {
  const platform::ChildSpec spec =
      LongLived({.program = kYarn, .args = {"run", "dev"}, .workingDirectory = env_.WorkDir()});
  EXPECT_TRUE(spec.ownProcessGroup);
  EXPECT_EQ(spec.program, "yarn");
  EXPECT_EQ(spec.workingDirectory, env_.WorkDir());
}

}  // namespace
}  // namespace velm::core::devtools
