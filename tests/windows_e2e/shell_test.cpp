// The command shell and velm's configuration file, in the user's,
// machine's and working folders (%APPDATA%, %PROGRAMDATA% and the current
// folder on Windows).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/isolated_environment.hpp"
#include "support/runner.hpp"
#include "windows_e2e/output.hpp"

namespace velm::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Commands run in an isolated environment, and the tests check their output, exit codes and the
// configuration files they create or read. Velm evens out line ends, which lets whole outputs be
// compared. ChannelSeen turns the message of a bare switch command into the effective channel, so
// the search order of the folders can be observed from outside.
class Shell : public ::testing::Test {
 protected:
  RunResult Velm(const std::vector<std::string>& args) const { return WithNewlines(RunVelm(args, env_)); }
  // The channel a command sees, as the switch command's argument check names it.
  std::string ChannelSeen() const {
    const RunResult result = Velm({"switch"});
    const std::string marker = "(It is currently ";
    const auto at = result.out.find(marker);
    if (at == std::string::npos) {
      // Returned in place of a channel so that the failed comparison prints what velm really said.
      return "<no channel in: " + result.out + ">";
    }
    const auto start = at + marker.size();
    // Takes the text up to the closing bracket: "(It is currently next)" gives "next". Without a
    // bracket the rest of the output is returned, as substr cuts an overlong count.
    return result.out.substr(start, result.out.find(')', start) - start);
  }
  [[nodiscard]] fs::path UserConfig() const { return env_.UserConfigDir() / "config.yaml"; }

  IsolatedEnvironment env_;
};

TEST_F(Shell, HelpRunsNoHooksAndTheVersionFlagRunsBetweenThem) {
  const RunResult help = Velm({"--help"});
  EXPECT_EQ(help.exitCode, 0) << help.out;
  EXPECT_THAT(help.out, StartsWith("Visit "));
  EXPECT_THAT(help.out, HasSubstr("  switch-registry      Switch between the registries.\n"));
  // Has to be checked before the version flag runs, since that run creates the file in the same
  // environment.
  EXPECT_FALSE(fs::exists(UserConfig())) << "help runs no hooks";

  const RunResult version = Velm({"--version"});
  EXPECT_EQ(version.exitCode, 0) << version.out;
  EXPECT_EQ(version.out, "v1.0.0\n");
  EXPECT_TRUE(fs::exists(UserConfig())) << "the first run writes the user's configuration";
}

TEST_F(Shell, AnUnknownCommandExitsOneWithItsMessage) {
  const RunResult result = Velm({"frobnicate"});
  EXPECT_EQ(result.exitCode, 1);
  // Compared in full, so the message must appear twice, first with the "Error: " prefix and then
  // without it.
  EXPECT_EQ(result.out,
            "Error: unknown command \"frobnicate\" for \"velm\"\n"
            "Run 'velm --help' for usage.\n"
            "unknown command \"frobnicate\" for \"velm\"\n");
}

TEST_F(Shell, CompletionRequestsAnswerWithTheCandidates) {
  struct Case {
    std::vector<std::string> words;
    std::string expected;
  };
  // The last word is the one being completed: an empty one lists both candidates, and "--y"
  // narrows them to "--yes", followed by a tab and its description.
  const std::vector<Case> cases = {
      {{"__complete", "switch-vorn", ""}, "local\nproduction\n:4\n"},
      {{"__complete", "upgrade", "--y"}, "--yes\tBypass user confirmation\n:4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[1]);
    const RunResult request = Velm(c.words);
    EXPECT_EQ(request.exitCode, 0);
    EXPECT_EQ(request.out, c.expected);
  }
}

TEST_F(Shell, TheFirstRunWritesTheConfigurationIntoTheUsersFolderAlone) {
  const RunResult version = Velm({"version"});
  ASSERT_EQ(version.exitCode, 0) << version.out << version.err;

  // The placeholder makes a missing file recognisable in the failure message.
  const std::string written = env_.ReadFile(UserConfig()).value_or("<missing>");
  EXPECT_THAT(written, HasSubstr("channel: \"latest\""));
  EXPECT_THAT(written, HasSubstr("registry: \"" + *env_.Get("VANTILE_PRODUCTION_REGISTRY") + "\""));
  // Neither the machine's folder nor the working folder may gain anything from a first run.
  EXPECT_FALSE(fs::exists(env_.SystemConfigDir()));
  EXPECT_FALSE(fs::exists(env_.WorkDir() / "config.yaml"));
}

TEST_F(Shell, ConfigurationFoldersAreSearchedUserMachineThenCurrent) {
  // Files are added from the weakest folder to the strongest, so each new one must override those
  // before it: "commit", then "next", then "latest". In the opposite order the later files would
  // change nothing.
  env_.WriteFile(env_.LocalConfigDir() / "config.yaml", "channel: commit\n");
  EXPECT_EQ(ChannelSeen(), "commit");
  env_.WriteFile(env_.SystemConfigDir() / "config.json", R"({"channel": "next"})");
  // This also relies on the previous run not having left a user configuration, which would win
  // over the machine's.
  EXPECT_EQ(ChannelSeen(), "next");
  env_.WriteFile(UserConfig(), "channel: latest\n");
  EXPECT_EQ(ChannelSeen(), "latest");
}

}  // namespace
}  // namespace velm::testing
