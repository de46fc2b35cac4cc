#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "platform/signals.hpp"

namespace velm::platform {
namespace {

// A console Ctrl+C stays known to the process for the rest of its life, as a
// pending signal does on POSIX: this test runs in a program of its own
// (velm_platform_stop_tests), and it is the only test there. It reaches
// every process on the console, which under wine-run.sh is this one alone.
// Wine delivers Ctrl+C this way, but neither Ctrl+Break nor a closing
// console, so the terminate requests are not tried here.
TEST(WindowsSignalsTest, CtrlCReachesTheWaitingThreadAsAnInterruptAndStaysKnown) {
  BlockStopSignals();
  EXPECT_FALSE(StopRequested());
  Stop received = Stop::Terminate;
  std::thread waiter([&received] { received = WaitForStopRequest(); });
  ASSERT_NE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), 0) << ::GetLastError();
  waiter.join();
  // Still here: the notification was taken, not left to end the process.
  EXPECT_EQ(received, Stop::Interrupt);
  EXPECT_TRUE(StopRequested());
  EXPECT_EQ(WaitForStopRequest(), Stop::Interrupt);
}

}  // namespace
}  // namespace velm::platform
