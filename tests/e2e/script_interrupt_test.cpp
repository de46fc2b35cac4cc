// Ctrl+C while `start`, `build` or `run` waits for the project's script: the
// whole tree of the script ends, whatever it does to stay alive, and velm
// ends quietly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "script_project_fixture.hpp"
#include "support/processes.hpp"

namespace velm::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Args = std::vector<std::string>;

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
    const std::vector<CallRecord> runs = YarnRuns();
    ASSERT_EQ(runs.size(), runsBefore + 1) << c.name;
    const CallRecord script = runs.back();
    ASSERT_TRUE(IsAlive(script.pid) && IsAlive(script.grandchildPid)) << c.name;

    velm->SendControlC();

    EXPECT_EQ(velm->Wait(), 0) << c.name << "\n" << velm->Output();
    EXPECT_TRUE(PollUntil([&] { return !IsAlive(script.pid) && !IsAlive(script.grandchildPid); })) << c.name;
    EXPECT_EQ(YarnRuns().size(), runsBefore + 1) << c.name << ": no later step starts";
    for (const char* failure : {"Could not", "Failed", "exit status", "signal"}) {
      EXPECT_THAT(velm->Output(), Not(HasSubstr(failure))) << c.name;
    }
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
