// `velm start`: the project's script through a scripted yarn with the hoist
// answering beside it, and Ctrl+C at the console ending the script's whole
// tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/script_project_fixture.hpp"
#include "support/processes.hpp"

namespace velm::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Args = std::vector<std::string>;

// Each test scripts a fake yarn that prints "ready" and keeps running, then starts velm in a
// pseudo-terminal and waits for that word. From then on the recorded yarn call supplies what is
// checked: arguments, folder, port variable and process ids. Ctrl+C goes in through the terminal,
// and velm must then exit with 0.
const Args kRunStart = {"run", "start"};

class Start : public ProjectTest {
 protected:
  void SetUp() override { WriteProject("react", "1.0.0"); }
};

TEST_F(Start, TheScriptFindsTheHoistOnThePortItIsGiven) {
  // Staying alive matters: the health check below needs the script's session still running.
  env_.Fakes().Script("yarn", {{.args = kRunStart, .out = "ready\n", .forever = true}});

  const std::unique_ptr<PtySession> velm = StartVelmInPty({"start"}, env_);
  // Also the point of synchronisation: once "ready" shows, yarn has been called and its record can
  // be read.
  ASSERT_TRUE(velm->ExpectOutput("ready")) << velm->Output();

  const std::vector<CallRecord> runs = YarnRuns();
  ASSERT_EQ(runs.size(), 1U);
  EXPECT_EQ(runs[0].args, kRunStart);
  EXPECT_EQ(runs[0].cwd, env_.PathSeenByVelm(env_.WorkDir()));
  const std::vector<std::string> ports = PortVariables(runs[0]);
  ASSERT_EQ(ports.size(), 1U);
  httplib::Client hoist("127.0.0.1", std::stoi(ports[0]));
  const httplib::Result health = hoist.Get("/health");
  ASSERT_TRUE(health) << httplib::to_string(health.error());
  EXPECT_EQ(health->body, "OK");
  // Seeing the request in velm's own output shows that the answer came from its hoist and not from
  // some other listener on that port.
  EXPECT_TRUE(velm->ExpectOutput("Received health check request, responded OK"));

  velm->SendControlC();
  EXPECT_EQ(velm->Wait(), 0) << velm->Output();
}

// Whatever the script does to stay alive: ignore Ctrl+C, or leave a process
// behind out of the console's reach.
TEST_F(Start, CtrlCEndsTheScriptsWholeTreeAndNothingIsReportedAsFailed) {
  struct Case {
    const char* name;
    Grandchild grandchild;
    bool ignoresInterrupts;
  };
  const std::vector<Case> cases = {
      {"a script ignoring Ctrl+C, its grandchild beside it", Grandchild::SameSession, true},
      {"a script dying of Ctrl+C, its grandchild out of reach", Grandchild::NewSession, false},
  };
  for (const Case& c : cases) {
    env_.Fakes().Script("yarn", {{.args = kRunStart,
                                  .out = "ready\n",
                                  .forever = true,
                                  .ignoreInterrupts = c.ignoresInterrupts,
                                  .grandchild = c.grandchild}});
    // Calls add up across the cases, so each case counts from where the last one ended instead of
    // from zero.
    const std::size_t runsBefore = YarnRuns().size();
    const std::unique_ptr<PtySession> velm = StartVelmInPty({"start"}, env_);
    ASSERT_TRUE(velm->ExpectOutput("ready")) << c.name << "\n" << velm->Output();
    // Wait for the new record before taking the last one; otherwise back() could return the
    // previous case's run, whose processes are already gone.
    ASSERT_TRUE(PollUntil([&] { return YarnRuns().size() == runsBefore + 1; })) << c.name;
    const CallRecord script = YarnRuns().back();
    // Without this the check after Ctrl+C could pass for processes that had never been running.
    ASSERT_TRUE(IsAlive(script.pid) && IsAlive(script.grandchildPid)) << c.name;

    velm->SendControlC();

    EXPECT_EQ(velm->Wait(), 0) << c.name << "\n" << velm->Output();
    // Polled, as a process may take a moment to disappear after velm itself has exited.
    EXPECT_TRUE(PollUntil([&] { return !IsAlive(script.pid) && !IsAlive(script.grandchildPid); })) << c.name;
    EXPECT_EQ(YarnRuns().size(), runsBefore + 1) << c.name << ": no later step starts";
    // Stopping on request is a normal end, so no wording of a failure may reach the user even
    // though the script was cut short.
    for (const char* failure : {"Could not", "Failed", "exit status", "signal"}) {
      EXPECT_THAT(velm->Output(), Not(HasSubstr(failure))) << c.name;
    }
  }
}

}  // namespace
}  // namespace velm::testing
