#include <atomic>

#include "platform/signals.hpp"
#include "platform/windows_detail.hpp"

namespace velm::platform {
namespace {

// Which requests have arrived, as bits; like a pending signal, a request
// stays known for the rest of the process.
constexpr unsigned kInterrupt = 1;
constexpr unsigned kTerminate = 2;

struct Requests {
  std::atomic<unsigned> arrived{0};
  // Manual-reset: once set, every wait returns at once, as the pending
  // signal on POSIX keeps a signalfd readable.
  windows::UniqueHandle event{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};
// Never destroyed: the system calls the handler on a thread of its own,
// which may run while the process exits.
Requests& Arrived() {
  static Requests& requests = *new Requests;
  return requests;
}

unsigned KindOf(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return kInterrupt;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      return kTerminate;
    default:
      return 0;
  }
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  const unsigned kind = KindOf(event);
  if (kind == 0) {
    return FALSE;
  }
  Requests& requests = Arrived();
  requests.arrived.fetch_or(kind);
  ::SetEvent(requests.event.Get());
  if (kind == kTerminate) {
    // The system ends the process as soon as this returns: holding the
    // notification leaves the waiting thread its time to clean up and exit
    // (the system allows a few seconds for a closing console).
    ::Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

void BlockStopSignals() {
  Arrived();  // made before a notification can need it
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

Stop WaitForStopRequest() {
  constexpr DWORD kRecheckMs = 20;
  Requests& requests = Arrived();
  while (!StopRequested()) {
    // Without an event to spare, the requests are looked at every few
    // milliseconds instead.
    if (::WaitForSingleObject(requests.event.Get(), INFINITE) == WAIT_FAILED) {
      ::Sleep(kRecheckMs);
    }
  }
  return (requests.arrived.load() & kInterrupt) != 0 ? Stop::Interrupt : Stop::Terminate;
}

bool StopRequested() {
  return Arrived().arrived.load() != 0;
}

}  // namespace velm::platform
