// Ctrl+C while `start`, `build` or `run` waits for the project's script: the
// whole tree of the script ends, whatever it does to stay alive, and velm
// ends quietly.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "script_project_fixture.hpp"
#include "support/processes.hpp"

namespace velm::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Args = std::vector<std::string>;

// What velm prints when a script or its command fails.
constexpr std::array<const char*, 4> kFailureWords = {"Could not", "Failed", "exit status", "signal"};

class ScriptInterrupt : public ProjectTest {};

TEST_F(ScriptInterrupt, CtrlCEndsTheScriptsWholeTreeAndNothingIsReportedAsFailed) {
  struct Case {
    const char* name;
    Args velm;
    std::optional<std::string> templateName;
    std::optional<std::string> templateVersion;
    Args script;
    Grandchild grandchild;
    bool ignoresInterrupts = true;
  };
  const std::vector<Case> cases = {
      {"start", {"start"}, "react", "1.0.0", {"run", "start"}, Grandchild::NewSession},
      {"start with filtered output",
       {"start"},
       "electron",
       "12.5.0",
       {"run", "vantile-build-tools", "dev", "-s"},
       Grandchild::SameSession},
      {"legacy build",
       {"build"},
       "electron",
       "12.0.0",
       {"run", "vantile-build-tools", "app-dll"},
       Grandchild::NewSession},
      {"run", {"run", "test"}, std::nullopt, std::nullopt, {"run", "test"}, Grandchild::SameSession},
      // It shares the terminal, so it dies of the Ctrl+C itself, leaving an
      // orphan that only velm can still find.
      {"run, the script dying of Ctrl+C",
       {"run", "serve"},
       std::nullopt,
       std::nullopt,
       {"run", "serve"},
       Grandchild::NewSession,
       false},
  };
  for (const Case& c : cases) {
    WriteProject(c.templateName, c.templateVersion);
    env_.Fakes().Script("yarn", {{.args = c.script,
                                  .out = "ready\n",
                                  .forever = true,
                                  .ignoreInterrupts = c.ignoresInterrupts,
                                  .grandchild = c.grandchild}});
    const std::size_t runsBefore = YarnRuns().size();
    const std::unique_ptr<PtySession> velm = StartVelmInPty(c.velm, env_);
    ASSERT_TRUE(velm->ExpectOutput("ready")) << c.name;
    ASSERT_TRUE(PollUntil([&] { return YarnRuns().size() == runsBefore + 1; }))
        << c.name << ": " << YarnRuns().size() - runsBefore << " new script runs";
    const std::vector<CallRecord> runs = YarnRuns();
    const CallRecord script = runs.back();
    ASSERT_TRUE(IsAlive(script.pid) && IsAlive(script.grandchildPid)) << c.name;

    velm->SendControlC();

    EXPECT_EQ(velm->Wait(), 0) << c.name << "\n" << velm->Output();
    EXPECT_TRUE(PollUntil([&] { return !IsAlive(script.pid) && !IsAlive(script.grandchildPid); })) << c.name;
    EXPECT_EQ(YarnRuns().size(), runsBefore + 1) << c.name << ": no later step starts";
    for (const char* failure : kFailureWords) {
      EXPECT_THAT(velm->Output(), Not(HasSubstr(failure))) << c.name;
    }
  }
}

// A script that reads the terminal shares velm's process group, so the
// terminal's Ctrl+C reaches both and either may act on it first; one in a
// group of its own is ended by velm. Whichever way, every run ends quietly
// with exit code 0, and no later step starts.
TEST_F(ScriptInterrupt, CtrlCOnTheTerminalIsNeverAFailureWhoeverSeesItFirst) {
  struct Case {
    const char* name;
    Args velm;
    std::optional<std::string> templateName;
    std::optional<std::string> templateVersion;
    Args script;
    int exitCodeOnInterrupt;  // 0: the script dies of SIGINT
    int runs;
  };
  const std::vector<Case> cases = {
      {"start, the script dying of Ctrl+C", {"start"}, "react", "1.0.0", {"run", "start"}, 0, 8},
      {"start, the script exiting 130", {"start"}, "react", "1.0.0", {"run", "start"}, 130, 3},
      {"start with filtered output, ended by velm",
       {"start"},
       "electron",
       "12.5.0",
       {"run", "vantile-build-tools", "dev", "-s"},
       0,
       2},
      {"setup script dying of Ctrl+C", {"install"}, "react", "1.0.0", {"run", "setup"}, 0, 6},
      {"setup script exiting 130", {"install"}, "react", "1.0.0", {"run", "setup"}, 130, 3},
      {"package installation exiting 130", {"install"}, "react", "1.0.0", {"install"}, 130, 3},
      {"package installation dying of Ctrl+C", {"install-dependencies"}, "react", "1.0.0", {"install"}, 0, 2},
      {"build", {"build"}, "react", "1.0.0", {"run", "build"}, 0, 3},
      {"legacy build step exiting 1 on Ctrl+C",
       {"build"},
       "electron",
       "12.0.0",
       {"run", "vantile-build-tools", "app-dll"},
       1,
       2},
      {"run", {"run", "test"}, std::nullopt, std::nullopt, {"run", "test"}, 0, 3},
  };
  const nlohmann::json withSetup = {{"scripts", {{"setup", "node setup.js"}}}};
  for (const Case& c : cases) {
    WriteProject(c.templateName, c.templateVersion, withSetup);
    env_.Fakes().Script("yarn", {{.args = c.script,
                                  .out = "ready\n",
                                  .forever = true,
                                  .exitCodeOnInterrupt = c.exitCodeOnInterrupt}});
    for (int run = 1; run <= c.runs; ++run) {
      const std::string name = fmt::format("{}, run {}", c.name, run);
      const std::unique_ptr<PtySession> velm = StartVelmInPty(c.velm, env_);
      ASSERT_TRUE(velm->ExpectOutput("ready")) << name << "\n" << velm->Output();
      // Looked for rather than read once: what a loaded machine shows of the
      // call log may trail the script's output by a moment.
      ASSERT_TRUE(PollUntil([&] { return YarnRuns().back().args == c.script; }))
          << name << ": the last script run was " << ::testing::PrintToString(YarnRuns().back().args);
      const CallRecord script = YarnRuns().back();

      velm->SendControlC();

      EXPECT_EQ(velm->Wait(), 0) << name << "\n" << velm->Output();
      EXPECT_TRUE(PollUntil([&] { return !IsAlive(script.pid); })) << name;
      EXPECT_EQ(YarnRuns().back().args, c.script) << name << ": no later step starts";
      for (const char* failure : kFailureWords) {
        EXPECT_THAT(velm->Output(), Not(HasSubstr(failure))) << name;
      }
    }
  }
}

// The same ends without a Ctrl+C are the script's own failures: a SIGINT
// sent to the script alone is not the developer interrupting velm.
TEST_F(ScriptInterrupt, AScriptEndingAsIfInterruptedWithoutACtrlCStillFails) {
  struct Case {
    const char* name;
    Args velm;
    Args script;
    int exitCodeOnInterrupt;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"start, dying of SIGINT",
       {"start"},
       {"run", "start"},
       0,
       "Could not start development environment:\r\nCould not start dev environment.\r\nsignal: interrupt"},
      {"start, exiting 130",
       {"start"},
       {"run", "start"},
       130,
       "Could not start development environment:\r\nCould not start dev environment.\r\nexit status 130"},
      {"setup script",
       {"install"},
       {"run", "setup"},
       130,
       "Could not run setup scripts\r\nCould not install project."},
      {"build", {"build"}, {"run", "build"}, 0, "Could not start build command\r\nCould not build project."},
      {"run", {"run", "test"}, {"run", "test"}, 0, "ready\r\nsignal: interrupt\r\n"},
  };
  WriteProject("react", "1.0.0", {{"scripts", {{"setup", "node setup.js"}}}});
  for (const Case& c : cases) {
    env_.Fakes().Script("yarn", {{.args = c.script,
                                  .out = "ready\n",
                                  .forever = true,
                                  .exitCodeOnInterrupt = c.exitCodeOnInterrupt}});
    const std::unique_ptr<PtySession> velm = StartVelmInPty(c.velm, env_);
    ASSERT_TRUE(velm->ExpectOutput("ready")) << c.name << "\n" << velm->Output();
    ASSERT_TRUE(PollUntil([&] { return YarnRuns().back().args == c.script; })) << c.name;
    const CallRecord script = YarnRuns().back();

    ASSERT_EQ(::kill(script.pid, SIGINT), 0) << c.name;

    EXPECT_EQ(velm->Wait(), 1) << c.name << "\n" << velm->Output();
    EXPECT_THAT(velm->Output(), HasSubstr(c.failure)) << c.name;
  }
}

// A script velm hands the terminal to can read it: a prompt, or the keys of
// a test watcher.
TEST_F(ScriptInterrupt, AHandedOverScriptReadsTheTerminal) {
  WriteProject(std::nullopt, std::nullopt);
  env_.Fakes().Script("yarn", {{.args = {"run", "ask"}, .out = "question?\n", .echoesALine = true}});
  const std::unique_ptr<PtySession> velm = StartVelmInPty({"run", "ask"}, env_);
  ASSERT_TRUE(velm->ExpectOutput("question?"));

  velm->Send("an answer\r");

  EXPECT_TRUE(velm->ExpectOutput("read: an answer")) << velm->Output();
  EXPECT_EQ(velm->Wait(), 0) << velm->Output();
}

}  // namespace
}  // namespace velm::testing
