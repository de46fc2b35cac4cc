/*
 * Gets the calling thread's id from gettid, widened to 64 bits.
 */
#include <unistd.h>

#include "platform/thread_id.hpp"

namespace velm::platform {

std::uint64_t CurrentThreadId() {
  return static_cast<std::uint64_t>(::gettid());
}

}  // namespace velm::platform
