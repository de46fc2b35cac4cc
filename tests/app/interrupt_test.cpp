// Ctrl+C while a command waits for its child: the run's own lifecycle, in a
// process of its own, as velm's main flow drives it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <optional>
#include <string>

#include "analytics/invocation.hpp"
#include "app/hooks.hpp"
#include "config/store.hpp"
#include "configuration/configuration.hpp"
#include "core/devtools.hpp"
#include "platform/process.hpp"
#include "platform/signals.hpp"
#include "support/isolated_environment.hpp"
#include "support/processes.hpp"
#include "support/scoped_environment.hpp"
#include "support/session_files.hpp"

namespace velm::app {
namespace {

using testing::CallRecord;
using testing::Grandchild;
using testing::IsolatedEnvironment;

// Only an argument list that is exactly run, dev counts, so other yarn calls are passed over. The
// result stays empty until that call is recorded, which lets the same lookup serve as a polling
// condition before the signal and as the source of the pids after it.
std::optional<CallRecord> DevServerCall(const IsolatedEnvironment& env) {
  for (const CallRecord& call : env.Fakes().Calls("yarn")) {
    if (call.args == std::vector<std::string>{"run", "dev"}) {
      return call;
    }
  }
  return std::nullopt;
}

// What Execute and a command like `start` do, up to the moment the command
// waits for its child; then the terminal's Ctrl+C arrives.
[[noreturn]] void WaitForAChildUntilInterrupted(const IsolatedEnvironment& env) {
  platform::BlockStopSignals();
  platform::AdoptOrphans();
  // Never deleted: this function doesn't return, and the interrupt handling may still need the
  // object while the process ends.
  core::App& app = *new core::App();
  core::App::Install(&app);
  analytics::openSessionStore(app);
  RegisterCleanupSteps(app);
  StartInterruptHandling(app);
  configuration::initConfig("");
  const commands::CommandSpec start{.use = "start [working directory]", .shortText = "Launch"};
  const commands::Invocation invocation{"start", {}, app};
  preRunAll(start, invocation);

  Result<platform::Child> child = platform::StartChild(
      core::devtools::LongLived({.program = core::devtools::kYarn, .args = {"run", "dev"}}));
  // Any code but 0 fails the EXPECT_EXIT below, and _Exit leaves at once without running exit
  // handlers.
  if (!child) {
    std::_Exit(3);
  }
  app.ProcessesToCleanup.Add(child->Pid());
  // The signal must not come before yarn's call is recorded, or the test would have no pids to
  // check afterwards.
  testing::PollUntil([&env] { return DevServerCall(env).has_value(); });
  ::kill(::getpid(), SIGINT);
  (void)child->Wait();
  // Wait can return as soon as the child is dead, while the interrupt handling is still at work.
  // Returning from a noreturn function is undefined, and pause comes back after a handled signal,
  // hence the loop.
  for (;;) {
    ::pause();  // the interrupt handling ends the process
  }
}

TEST(InterruptHandling, EndsEveryChildTreeStoresTheSessionAndExitsZero) {
  IsolatedEnvironment env;
  // A grandchild in a session of its own is outside the child's process group, so a signal sent to
  // that group alone would miss it.
  env.Fakes().Script("yarn",
                     {{.args = {"run", "dev"}, .forever = true, .grandchild = Grandchild::NewSession}});
  std::map<std::string, std::optional<std::string>> variables(env.Variables().begin(), env.Variables().end());
  variables["DO_NOT_TRACK"] = std::nullopt;
  const testing::ScopedEnvironment scoped(variables);
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(env.WorkDir());

  // The statement runs in a child process, so the SIGINT it sends to its own pid spares the test
  // runner. Objects changed there are lost here; what remains to check is the exit code and the
  // files it left.
  EXPECT_EXIT(WaitForAChildUntilInterrupted(env), ::testing::ExitedWithCode(0), "");

  std::filesystem::current_path(previous);
  const std::optional<CallRecord> devServer = DevServerCall(env);
  ASSERT_TRUE(devServer.has_value());
  ASSERT_NE(devServer->grandchildPid, 0);
  EXPECT_TRUE(testing::PollUntil([&] { return !testing::IsAlive(devServer->pid); }));
  EXPECT_TRUE(testing::PollUntil([&] { return !testing::IsAlive(devServer->grandchildPid); }));
  const nlohmann::json session = testing::OnlySession(env);
  EXPECT_EQ(session.value("invokedBy", ""), "start");
  EXPECT_TRUE(session.contains("duration"));
}

}  // namespace
}  // namespace velm::app
