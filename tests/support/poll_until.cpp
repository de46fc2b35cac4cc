/*
 * Polls a condition on the caller's own thread, pausing 10 ms between checks.
 */
#include "support/poll_until.hpp"

#include <thread>

namespace velm::testing {

bool PollUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Checked before the deadline, so even a zero limit tests once.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace velm::testing
