// The command shell as a developer meets it: the built binary, its exit codes,
// its configuration file and its crash reports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include "support/isolated_environment.hpp"
#include "support/runner.hpp"
#include "support/sentry_sink.hpp"
#include "support/session_files.hpp"

namespace velm::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;

// Drives the built velm binary through a fresh isolated environment per test and judges it by exit
// code, printed text, and the files, sessions and crash reports it leaves. A test first arranges
// variables and files in the environment, then starts velm; a change made between two runs affects
// the later one, so the order of steps inside a test matters. Settings are observed from outside,
// either in an error message that names the channel or in the configuration file a first run
// writes. Two tests start velm through a shell instead, because they need a deleted working
// directory or a real terminal.
class CommandShell : public ::testing::Test {
 protected:
  RunResult Velm(const std::vector<std::string>& args, RunOptions options = {}) {
    return RunVelm(args, env_, std::move(options));
  }
  // The channel every command sees, as the switch command's argument check names it.
  std::string ChannelSeen(const std::vector<std::string>& extra = {}) {
    // Extra words go after the command name, so a caller can add flags such as --config to the
    // same run. The exit code is left unchecked, since only the message matters here.
    std::vector<std::string> args = {"switch"};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult result = Velm(args);
    const std::string marker = "(It is currently ";
    const auto at = result.out.find(marker);
    // Returning the whole output inside a marker text makes the caller's comparison fail with
    // something readable instead of an empty string.
    if (at == std::string::npos) {
      return "<no channel in: " + result.out + ">";
    }
    // For "(It is currently next)" the text starts right after the marker and runs four characters
    // up to the bracket. Without a closing bracket, substr is clamped to the rest of the output.
    const auto start = at + marker.size();
    return result.out.substr(start, result.out.find(')', start) - start);
  }
  fs::path UserConfig() const { return env_.UserConfigDir() / "config.yaml"; }

  IsolatedEnvironment env_;
};

// The version flag is the root command's own run: the configuration is
// loaded (a first run writes it) and the run is recorded like any other. Help
// leaves both alone.
TEST_F(CommandShell, VersionFlagPrintsOnlyTheVersionBetweenTheHooks) {
  // Help has to run first: the --version run creates both the file and a session, so these checks
  // would fail after it.
  const RunResult help = Velm({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_FALSE(fs::exists(UserConfig())) << "help runs no hooks";
  EXPECT_THAT(StoredSessions(env_), IsEmpty());

  const RunResult result = Velm({"--version"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "v1.0.0\n");
  EXPECT_TRUE(fs::exists(UserConfig()));
  const auto sessions = StoredSessions(env_);
  // A single session also confirms that the earlier help run recorded nothing, and it guards the
  // begin() below.
  ASSERT_THAT(sessions, SizeIs(1));
  EXPECT_EQ(sessions.begin()->second.at("invokedBy"), "velm");
}

TEST_F(CommandShell, RootAloneAndHelpPrintTheRootHelp) {
  // The first entry spells out its type so that the braced entries after it are deduced as vectors
  // too; it stands for velm with no arguments.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--help"}, {"help"}}) {
    const RunResult result = Velm(args);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_THAT(result.out, StartsWith("Visit "));
    EXPECT_THAT(result.out, HasSubstr("  switch-registry      Switch between the registries.\n"));
    EXPECT_THAT(result.out, Not(HasSubstr("renderer")));  // hidden
  }
}

TEST_F(CommandShell, FirstRunWritesTheConfigurationOwnerOnly) {
  // The file must be absent beforehand, or the run below would not count as a first run.
  ASSERT_FALSE(fs::exists(UserConfig()));
  ASSERT_EQ(Velm({"version"}).exitCode, 0);
  const std::optional<std::string> written = env_.ReadFile(UserConfig());
  ASSERT_TRUE(written.has_value());
  EXPECT_THAT(*written, HasSubstr("channel: \"latest\""));
  EXPECT_THAT(*written, HasSubstr("vorn: \"" + *env_.Get("VANTILE_PRODUCTION_VORN") + "\""));
  EXPECT_THAT(*written, HasSubstr("registry: \"" + *env_.Get("VANTILE_PRODUCTION_REGISTRY") + "\""));
  struct stat info {};
  ASSERT_EQ(::stat(UserConfig().c_str(), &info), 0);
  // The mask strips the file type from st_mode and keeps the permission bits: 0600 is read and
  // write for the owner and nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600);
}

TEST_F(CommandShell, EnvironmentBeatsTheFileAndTheCommandLineBeatsTheEnvironment) {
  env_.WriteFile(UserConfig(), "channel: latest\n");
  EXPECT_EQ(ChannelSeen(), "latest");
  // The file from the step above still says latest, so reading next shows that the variable wins
  // over it.
  env_.Set("VELM_CHANNEL", "next");
  EXPECT_EQ(ChannelSeen(), "next");

  // Removing the file makes the next run a first run again, which writes its effective registry to
  // disk where the test can read it. With the old file in place nothing would show which registry
  // won.
  fs::remove(UserConfig());
  env_.Set("VELM_REGISTRY", "https://from-environment.example/");
  ASSERT_EQ(Velm({"--registry", "https://from-command-line.example/", "version"}).exitCode, 0);
  EXPECT_THAT(*env_.ReadFile(UserConfig()), HasSubstr("registry: \"https://from-command-line.example/\""));
}

TEST_F(CommandShell, ConfigurationFoldersAreSearchedUserSystemThenCurrent) {
  // Files are added from the weakest folder to the strongest and none is removed, so the answers
  // commit, next and latest each show the new file beating the ones before it. In the opposite
  // order the later files would change nothing. The system file is JSON, so that format is covered
  // as well.
  env_.WriteFile(env_.LocalConfigDir() / "config.yaml", "channel: commit\n");
  EXPECT_EQ(ChannelSeen(), "commit");
  env_.WriteFile(env_.SystemConfigDir() / "config.json", R"({"channel": "next"})");
  EXPECT_EQ(ChannelSeen(), "next");
  env_.WriteFile(UserConfig(), "channel: latest\n");
  EXPECT_EQ(ChannelSeen(), "latest");
}

TEST_F(CommandShell, AnUnreadableConfigOptionWritesTheUsualFileInstead) {
  env_.WriteFile(env_.LocalConfigDir() / "config.yaml", "channel: commit\n");
  // The folder "missing" is not created, so the named file cannot be read.
  const fs::path named = env_.WorkDir() / "missing" / "mine.yaml";
  // The answer is latest and not commit: once --config is given, the file in the local folder is
  // not used as a fallback.
  EXPECT_EQ(ChannelSeen({"--config", named.string()}), "latest");
  EXPECT_FALSE(fs::exists(named));
  EXPECT_TRUE(fs::exists(UserConfig()));
}

TEST_F(CommandShell, SwitchRegistryChecksTheCountBeforeTheValues) {
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {{"switch-registry"}, "accepts 1 arg(s), received 0"},
      {{"switch-registry", "staging", "production"}, "accepts 1 arg(s), received 2"},
      {{"switch-registry", "nightly"}, "invalid argument \"nightly\" for \"velm switch-registry\""},
  };
  for (const Case& c : cases) {
    const RunResult result = Velm(c.args);
    EXPECT_EQ(result.exitCode, 1) << c.problem;
    // The problem is printed twice, once before the usage and once as the last line; the two
    // matchers leave the usage text between them free.
    EXPECT_THAT(result.out, StartsWith("Error: " + c.problem + "\nUsage:\n  velm switch-registry"));
    EXPECT_THAT(result.out, EndsWith("\n" + c.problem + "\n"));
  }
}

TEST_F(CommandShell, ParserErrorsNameTheWordAtFault) {
  struct Case {
    std::vector<std::string> args;
    std::string problem;
    std::string usage;
  };
  // The expected usage shows how far the parser got: a bad flag ahead of a command word yields the
  // root usage, one after init yields the usage of init. For --bogus=3 the message drops the value
  // and names just the flag.
  const std::vector<Case> cases = {
      {{"--bogus"}, "unknown flag: --bogus", "Usage:\n  velm [flags]"},
      {{"init", "--bogus=3"}, "unknown flag: --bogus", "Usage:\n  velm init [working directory] [flags]"},
      {{"init", "-z"}, "unknown shorthand flag: 'z' in -z", "Usage:\n  velm init"},
      {{"--config"}, "flag needs an argument: --config", "Usage:\n  velm [flags]"},
      {{"init", "my-app", "-t"}, "flag needs an argument: 't' in -t", "Usage:\n  velm init"},
  };
  for (const Case& c : cases) {
    const RunResult result = Velm(c.args);
    EXPECT_EQ(result.exitCode, 1) << c.problem;
    EXPECT_THAT(result.out, StartsWith("Error: " + c.problem + "\n" + c.usage)) << result.out;
    EXPECT_THAT(result.out, EndsWith("\n" + c.problem + "\n"));
  }
}

TEST_F(CommandShell, AnUnknownCommandPrintsTheErrorTwiceAndExitsOne) {
  SentrySink sink;
  env_.Set("VANTILE_SENTRY_DSN", sink.Dsn());
  const RunResult result = Velm({"frobnicate"});
  EXPECT_EQ(result.exitCode, 1);
  // Comparing the whole output pins that an unknown command gets a hint in place of the usage
  // text.
  EXPECT_EQ(result.out,
            "Error: unknown command \"frobnicate\" for \"velm\"\n"
            "Run 'velm --help' for usage.\n"
            "unknown command \"frobnicate\" for \"velm\"\n");
  // One report is sent even though the error is printed twice.
  EXPECT_EQ(sink.Events().size(), 1U);
}

TEST_F(CommandShell, AnUnrecoverableErrorExitsOneAfterThePostRunHook) {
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
  EXPECT_THAT(result.out, HasSubstr("Could not install electron.\n"));
  // The post-run clean-up flushed the report before the process ended.
  const auto events = sink.Events();
  // This has to be an ASSERT, because indexing an empty list on the next line would be undefined.
  ASSERT_EQ(events.size(), 1U);
  EXPECT_THAT(events[0].dump(), HasSubstr("Ran command install-electron"));
}

TEST_F(CommandShell, AVanishedWorkingDirectoryStopsTheCommand) {
  const fs::path doomed = env_.WorkDir() / "doomed";
  fs::create_directories(doomed);
  Environment variables = env_.Variables();
  // Passing the binary's path as a variable keeps it out of the script text, where it would need
  // quoting. The addition goes to a local copy, not to env_.
  variables.emplace_back("VELM", VELM_BINARY);
  // The shell enters the folder, deletes it and then becomes velm through exec, so velm inherits a
  // directory that no longer exists and the exit code is its own.
  const RunResult result =
      RunProgram("/bin/sh", {"-c", "cd doomed && rmdir ../doomed && exec \"$VELM\" install"}, variables,
                 {.workingDirectory = env_.WorkDir()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.out, StartsWith("Failed to get working directory\n"));
  EXPECT_THAT(result.out, Not(HasSubstr("not available")));
}

TEST_F(CommandShell, CompletionScriptsAndRequests) {
  const RunResult script = Velm({"completion", "bash"});
  EXPECT_EQ(script.exitCode, 0);
  EXPECT_THAT(script.out, HasSubstr("complete -o default -F _velm_complete velm"));

  // The trailing empty word is the one being completed, as if the developer had typed a space
  // after the command.
  const RunResult request = Velm({"__complete", "switch-vorn", ""});
  EXPECT_EQ(request.exitCode, 0);
  EXPECT_EQ(request.out, "local\nproduction\n:4\n");
}

// The words after the request are a command line being typed: flags, half
// flags and "--" are what it completes, never options of the request itself.
TEST_F(CommandShell, CompletionRequestsTakeFlagLikeWordsAsTyped) {
  struct Case {
    std::vector<std::string> words;
    std::string expected;
  };
  // A candidate is followed by a tab and its description. The substring match lets a request offer
  // further flags, as "--" and "-" may.
  const std::vector<Case> cases = {
      {{"__complete", "upgrade", "--y"}, "--yes\tBypass user confirmation\n:4\n"},
      {{"__complete", "init", "--"}, "--template\tThe template name\n"},
      {{"__complete", "init", "-"}, "--product-name\tThe human readable name of the product itself\n"},
      {{"__complete", "--he"}, "--help\t"},
      {{"__complete", "-h"}, ":4\n"},  // the flag being typed, not a request for help
  };
  for (const Case& c : cases) {
    // The last word is the one under completion, so it identifies the failing case.
    SCOPED_TRACE(c.words.back());
    const RunResult request = Velm(c.words);
    EXPECT_EQ(request.exitCode, 0);
    EXPECT_THAT(request.out, HasSubstr(c.expected));
    // An error or a usage text would mean the words had been parsed as options of the request.
    EXPECT_THAT(request.out, Not(HasSubstr("Error")));
    EXPECT_THAT(request.out, Not(HasSubstr("Usage:")));
  }
}

TEST_F(CommandShell, CommandHelpShowsItsOptions) {
  const RunResult result = Velm({"upgrade", "-h"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_THAT(result.out, HasSubstr("  -y, --yes               Bypass user confirmation\n"));
  EXPECT_THAT(result.out, HasSubstr("--vorn string"));
}

}  // namespace
}  // namespace velm::testing

namespace velm::testing {
namespace {

// A terminate request while a prompt holds the terminal in raw mode must not
// leave the developer's shell without echo.
TEST(Interrupts, ATerminateRequestAtAPromptGivesTheTerminalBack) {
  IsolatedEnvironment env;
  Environment variables = env.Variables();
  variables.emplace_back("VELM", VELM_BINARY);
  // The trap keeps the shell alive through SIGTERM so it can go on to print velm's exit code and
  // the terminal modes. A caught signal, unlike an ignored one, returns to its default in programs
  // the shell starts, so velm does not inherit the trap.
  PtySession shell("/bin/sh",
                   {"-c", "trap 'echo caught' TERM; \"$VELM\" login; echo \"velm exit $?\"; stty -a"},
                   variables, {.workingDirectory = env.WorkDir()});
  // Signalling before the prompt is up could hit velm before it has changed the terminal, and the
  // test would then prove nothing.
  ASSERT_TRUE(shell.ExpectOutput("Email:"));
  shell.SendSignal(SIGTERM);
  ASSERT_TRUE(shell.ExpectOutput("velm exit 0"));
  EXPECT_EQ(shell.Wait(), 0);
  const std::string modes = shell.Output().substr(shell.Output().find("velm exit 0"));
  // The surrounding spaces matter: stty shows a disabled mode with a leading minus, so "-icanon"
  // or "-echo" does not match.
  EXPECT_THAT(modes, HasSubstr(" icanon "));
  EXPECT_THAT(modes, HasSubstr(" echo "));
}

}  // namespace
}  // namespace velm::testing
