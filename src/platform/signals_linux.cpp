#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "platform/signals.hpp"
#include "platform/unique_fd.hpp"

namespace velm::platform {
namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

sigset_t PendingStopSignals() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  const sigset_t stops = StopSignals();
  sigset_t both;
  sigandset(&both, &pending, &stops);
  return both;
}

}  // namespace

void BlockStopSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Stop WaitForStopRequest() {
  constexpr int kRecheckMs = 20;
  const sigset_t set = StopSignals();
  // A signalfd is readable while one of its signals is pending, and polling
  // it takes nothing: the signal stays pending, so no thread ever finds it
  // gone before the stop has been acted on. Without a descriptor to spare,
  // the pending set is looked at every few milliseconds instead (poll skips
  // a negative descriptor).
  const UniqueFd signals(signalfd(-1, &set, SFD_CLOEXEC));
  pollfd ready{.fd = signals.Get(), .events = POLLIN, .revents = 0};
  while (!StopRequested()) {
    (void)poll(&ready, 1, signals.Valid() ? -1 : kRecheckMs);  // interrupted or not, look again
  }
  const sigset_t pending = PendingStopSignals();
  return sigismember(&pending, SIGINT) == 1 ? Stop::Interrupt : Stop::Terminate;
}

bool StopRequested() {
  const sigset_t pending = PendingStopSignals();
  return sigisemptyset(&pending) == 0;
}

}  // namespace velm::platform
