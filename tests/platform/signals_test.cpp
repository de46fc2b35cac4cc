#include "platform/signals.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/process.hpp"
#include "scoped.hpp"

namespace velm::platform {
namespace {

struct StopCase {
  int signal;
  Stop expected;
};
const StopCase kStopCases[] = {
    {SIGINT, Stop::Interrupt},
    {SIGTERM, Stop::Terminate},
    {SIGHUP, Stop::Terminate},
};

// Runs in a fresh process, so the blocked signals and the process-directed
// kill touch nothing of the test runner. Exit code 0: the waiting thread got
// the expected request, the process survived the signal, and the request was
// known from its arrival on, before and after the wait returned; otherwise
// the bits say what went wrong.
[[noreturn]] void ReceiveStopInWaitingThread(const StopCase& c) {
  BlockStopSignals();
  int faults = StopRequested() ? 1 : 0;
  Stop received{};
  std::thread waiter([&received] { received = WaitForStopRequest(); });
  kill(getpid(), c.signal);
  faults |= StopRequested() ? 0 : 2;
  waiter.join();
  faults |= received == c.expected ? 0 : 4;
  faults |= StopRequested() ? 0 : 8;
  _exit(faults);
}

TEST(SignalsTest, StopSignalsReachTheWaitingThreadAndStayKnownToEveryThread) {
  for (const StopCase& c : kStopCases) {
    const pid_t pid = testing::ForkListed([&c] { ReceiveStopInWaitingThread(c); });
    ASSERT_GE(pid, 0);
    int status = 0;
    ASSERT_EQ(testing::WaitListed(pid, status), pid);
    ASSERT_TRUE(WIFEXITED(status)) << strsignal(c.signal);
    EXPECT_EQ(WEXITSTATUS(status), 0) << strsignal(c.signal);
  }
}

// velm blocks its stop signals and the runtime may ignore some; none of that
// may reach the developer's tools.
class ChildSignalStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pthread_sigmask(SIG_SETMASK, nullptr, &savedMask_);
    sigaction(SIGINT, nullptr, &savedInterrupt_);
  }
  void TearDown() override {
    sigaction(SIGINT, &savedInterrupt_, nullptr);
    pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
  }

 private:
  sigset_t savedMask_{};
  struct sigaction savedInterrupt_ {};
};

TEST_F(ChildSignalStateTest, ChildDiesOfSignalsItsParentBlocksOrIgnores) {
  BlockStopSignals();
  signal(SIGINT, SIG_IGN);
  for (const StopCase& c : kStopCases) {
    auto child = StartChild(testing::Program("sleep", {"1000"}));
    ASSERT_TRUE(child) << child.error().Text();

    kill(child->Pid(), c.signal);
    const auto status = child->WaitFor(testing::kGenerous);
    if (!status) {
      kill(child->Pid(), SIGKILL);  // a failed case must not leave it running
    }
    ASSERT_TRUE(status) << strsignal(c.signal) << ": " << status.error().Text();
    EXPECT_TRUE(status->signaled);
    EXPECT_EQ(status->code, 128 + c.signal) << strsignal(c.signal);
  }
}

}  // namespace
}  // namespace velm::platform
