/*
 * Checks what happens when guarded work fails and that child processes are ended with their whole
 * tree. A returned error is reported to a local sink while the process goes on; an exception
 * prints a notice and ends the process with code 1. Cases that may end the process run in a fork,
 * whose exit code and output come back through a pipe. The last test builds a small process tree,
 * interrupts its starter and then terminates the tree.
 */
#include "core/run_guard.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "core/app.hpp"
#include "support/processes.hpp"
#include "support/sentry_sink.hpp"

namespace velm::core {
namespace {

using namespace std::chrono_literals;

using velm::testing::IsAlive;
using velm::testing::PollUntil;

// Runs `body` in a forked process with stdout on a pipe; returns its exit
// code and what it printed.
struct ForkOutcome {
  // The child's own code, or 128 plus the signal number if a signal ended it: SIGINT, number 2,
  // gives 130.
  int exitCode = -1;
  std::string out;
};
ForkOutcome InFork(const std::function<void()>& body) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    body();
    // Stops the child from returning into the test runner, and skips exit handlers and buffers
    // inherited from the parent.
    std::_Exit(0);
  }
  ::close(fds[1]);
  ForkOutcome outcome;
  char buffer[4096];
  ssize_t got = 0;
  // Reads to the end before waiting: a child that filled the pipe would block and never exit. The
  // end comes only because the parent has closed its own copy of the write end.
  while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) {
    outcome.out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

constexpr const char* kNotice =
    "An error has occurred and this application is exiting.\n"
    "Anonymous logs are being sent to the server for error logging.\n";

TEST(GuardedTask, AnErrorIsReportedWithItsThreadTagAndTheProcessGoesOn) {
  ScopedApp app;  // the client bound below leaves with this test's hub
  testing::SentrySink sink;
  ASSERT_TRUE(crash::Init({.dsn = sink.Dsn(), .release = "v0.0.0-test"}).has_value());
  // Set before the task starts. The event must carry this tag as well, which shows that the task's
  // scope begins as a copy of this one.
  crash::Hub::Current()->ConfigureScope([](crash::Scope& scope) { scope.SetTag("owner", "main"); });

  goRoutineWithGracefulExit([] { return Status(Fail("the task gave up")); },
                            "async check for template updates");

  // The report may arrive after the call has returned, so the test waits for it.
  ASSERT_TRUE(sink.WaitForEvents(1, 10s));
  const auto events = sink.Events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0]["tags"]["thread"], "async check for template updates");
  EXPECT_EQ(events[0]["tags"]["owner"], "main");
  EXPECT_NE(events[0].dump().find("the task gave up"), std::string::npos);
  // The clone's tag stays on the clone.
  bool mainHasThreadTag = true;
  crash::Hub::Current()->ConfigureScope(
      [&](crash::Scope& scope) { mainHasThreadTag = scope.Tags().contains("thread"); });
  EXPECT_FALSE(mainHasThreadTag);
}

TEST(GuardedTask, AFailureEndsTheProcessWithTheNotice) {
  const ForkOutcome outcome = InFork([] {
    // Throws instead of returning an error, which is what separates this case from the reported
    // one above.
    goRoutineWithGracefulExit([]() -> Status { throw std::runtime_error("broken invariant"); }, "hoist");
    std::this_thread::sleep_for(30s);  // the guard ends the process long before
  });
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.out, kNotice);
}

TEST(GracefulExitGuard, CatchesTheMainFlowsFailure) {
  const ForkOutcome outcome = InFork([] { GracefulExit([] { throw Panic(Error("lost")); }); });
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.out, kNotice);
  const ForkOutcome quiet = InFork([] { GracefulExit([] {}); });
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.out, "");
}

TEST(UnrecoverableError, PrintsTheMessageAndMarksTheRun) {
  const ForkOutcome outcome = InFork([] {
    PrintUnrecoverableErrAndSendToSentry(
        Error::WithMessage("token-expired", "Authentication token has expired"));
    // Code 7 means that the run was marked and 0 that it was not; neither can be confused with the
    // guard's 1.
    std::_Exit(App::Current().HasEncounteredUnrecoverableError ? 7 : 0);
  });
  EXPECT_EQ(outcome.exitCode, 7);
  EXPECT_EQ(outcome.out, "Authentication token has expired\n");
}

// A child started through createCommand lives in its own process group: a
// Ctrl+C aimed at velm's group does not reach it; terminateProcess ends it
// with every descendant, one that started its own session included.
TEST(ChildProcesses, SurviveTheTerminalsInterruptAndEndWithTheirWholeTree) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t velmLike = ::fork();
  ASSERT_GE(velmLike, 0);
  if (velmLike == 0) {
    ::setpgid(0, 0);  // stands for velm's group in the terminal
    ::close(fds[0]);
    // The first sleep leaves for a session of its own, the second stays in the shell's group, and
    // exec turns the shell itself into the third. The g lines carry the pids of the two
    // grandchildren.
    platform::ChildSpec spec = createCommand(
        "/bin/sh", {"-c", "setsid sleep 300 & echo g $!; sleep 300 & echo g $!; exec sleep 300"});
    // Lets the shell's echo lines reach the test through the pipe.
    spec.out = platform::Stdio::Inherit;
    ::dup2(fds[1], STDOUT_FILENO);
    Result<platform::Child> child = platform::StartChild(spec);
    if (!child) {
      std::_Exit(2);
    }
    const std::string pid = "c " + std::to_string(child->Pid()) + "\n";
    (void)::write(fds[1], pid.data(), pid.size());
    ::pause();  // until the interrupt arrives
    std::_Exit(3);
  }
  ::close(fds[1]);
  std::string pids;
  char buffer[256];
  // Counts three lines instead of reading to the end of the pipe, since the sleeping processes
  // hold its write end open.
  while (std::count(pids.begin(), pids.end(), '\n') < 3) {
    const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    ASSERT_GT(got, 0);
    pids.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fds[0]);
  std::istringstream lines(pids);
  std::vector<pid_t> tree;  // grandchildren first, the child last
  pid_t childPid = -1;
  std::string kind;
  for (pid_t pid = 0; lines >> kind >> pid;) {
    // The c line comes from another process than the g lines and may arrive between them, so the
    // letter decides, not the order.
    if (kind == "c") {
      childPid = pid;
    } else {
      tree.push_back(pid);
    }
  }
  ASSERT_EQ(tree.size(), 2U);
  ASSERT_GT(childPid, 0);
  tree.push_back(childPid);

  // A negative pid addresses the whole group, as Ctrl+C does. The group exists by now, because the
  // c line was written after setpgid.
  ASSERT_EQ(::kill(-velmLike, SIGINT), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(velmLike, &status, 0), velmLike);
  // Rules out the exits with 2 and 3, which stand for a failed start and a pause that returned.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  for (const pid_t pid : tree) {
    EXPECT_TRUE(IsAlive(pid)) << "pid " << pid << " should not have seen the interrupt";
  }

  // The starter is already gone here, so the tree has to be found from the child's pid alone.
  ASSERT_TRUE(terminateProcess(childPid).has_value());
  for (const pid_t pid : tree) {
    // Polled, because a killed process can take a moment to disappear.
    EXPECT_TRUE(PollUntil([pid] { return !IsAlive(pid); })) << "pid " << pid << " survived";
  }
}

}  // namespace
}  // namespace velm::core
