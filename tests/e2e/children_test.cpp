// Nothing velm starts outlives it, without a terminal as well: a stop
// request sent by a service manager or `kill`, and a run that simply ends,
// leave no process of the project's tools behind, however it tried to slip
// away (a session of its own, a parent that ended before it).
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "script_project_fixture.hpp"
#include "support/processes.hpp"

namespace velm::testing {
namespace {

using Args = std::vector<std::string>;

class Children : public ProjectTest {
 protected:
  // The yarn run of `script`, once it has logged itself and what it left.
  [[nodiscard]] std::optional<CallRecord> RunOf(const Args& script) const {
    for (const CallRecord& call : YarnRuns()) {
      if (call.args == script) {
        return call;
      }
    }
    return std::nullopt;
  }

  // Whatever a broken run leaves must not outlive the test.
  ~Children() override { env_.Fakes().KillLeftovers(); }
};

const char* KindName(Grandchild kind) {
  switch (kind) {
    case Grandchild::SameSession:
      return "a grandchild in the script's group";
    case Grandchild::NewSession:
      return "a grandchild in its own session";
    case Grandchild::Orphan:
      return "a double-forked grandchild";
    case Grandchild::None:
      break;
  }
  return "no grandchild";
}

TEST_F(Children, AStopRequestWithoutATerminalEndsEveryProcessVelmStarted) {
  struct Command {
    const char* name;
    Args velm;
    Args script;
  };
  const std::vector<Command> commands = {
      {"start", {"start"}, {"run", "start"}},
      {"install", {"install"}, {"install"}},
  };
  for (const Command& command : commands) {
    for (const int signal : {SIGINT, SIGTERM}) {
      for (const Grandchild kind : {Grandchild::NewSession, Grandchild::Orphan}) {
        const std::string name =
            fmt::format("{}, {}, {}", command.name, sigabbrev_np(signal), KindName(kind));
        env_.Fakes().KillLeftovers();
        std::filesystem::remove(env_.Fakes().CallLog());
        WriteProject("react", "1.0.0");
        env_.Fakes().Script("yarn", {{.args = command.script, .forever = true, .grandchild = kind}});

        const RunResult run = Velm(
            command.velm, {.signalWhen = SignalWhen{
                               .signal = signal, .when = [&] { return RunOf(command.script).has_value(); }}});

        EXPECT_EQ(run.exitCode, 0) << name << "\n" << run.out << run.err;
        const std::optional<CallRecord> script = RunOf(command.script);
        ASSERT_TRUE(script.has_value()) << name;
        ASSERT_NE(script->grandchildPid, 0) << name;
        // velm waited for them: nothing is left the moment it has ended.
        EXPECT_FALSE(IsAlive(script->pid)) << name;
        EXPECT_FALSE(IsAlive(script->grandchildPid)) << name;
      }
    }
  }
}

TEST_F(Children, ARunThatFailsLeavesNothingOfItsScriptBehind) {
  WriteProject(std::nullopt, std::nullopt);
  for (const Grandchild kind : {Grandchild::SameSession, Grandchild::NewSession, Grandchild::Orphan}) {
    std::filesystem::remove(env_.Fakes().CallLog());
    env_.Fakes().Script("yarn", {{.args = {"run", "test"}, .exitCode = 1, .grandchild = kind}});

    const RunResult run = Velm({"run", "test"});

    EXPECT_EQ(run.exitCode, 1) << KindName(kind) << "\n" << run.out << run.err;
    const std::optional<CallRecord> script = RunOf({"run", "test"});
    ASSERT_TRUE(script.has_value()) << KindName(kind);
    ASSERT_NE(script->grandchildPid, 0) << KindName(kind);
    EXPECT_FALSE(IsAlive(script->grandchildPid)) << KindName(kind);
  }
}

}  // namespace
}  // namespace velm::testing
