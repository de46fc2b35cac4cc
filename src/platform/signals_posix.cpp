#include <pthread.h>
#include <signal.h>

#include "platform/signals.hpp"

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

}  // namespace

void BlockStopSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Stop WaitForStopRequest() {
  const sigset_t set = StopSignals();
  int received = 0;
  // sigwait only fails for an invalid set; retry rather than report a stop that never came.
  while (sigwait(&set, &received) != 0) {
  }
  return received == SIGINT ? Stop::Interrupt : Stop::Terminate;
}

}  // namespace velm::platform
