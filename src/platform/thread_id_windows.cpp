/*
 * Gets the calling thread's id from Win32, a DWORD widened to 64 bits.
 */
#include <windows.h>

#include "platform/thread_id.hpp"

namespace velm::platform {

std::uint64_t CurrentThreadId() {
  return ::GetCurrentThreadId();
}

}  // namespace velm::platform
