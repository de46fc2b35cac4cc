/*
 * Hands the work to a new detached thread, which owns and destroys it.
 */
#include <thread>

#include "platform/detached_thread.hpp"

namespace velm::platform::detail {

void StartDetachedThread(std::unique_ptr<DetachedWork> work) {
  std::thread([work = std::move(work)] { (*work)(); }).detach();
}

}  // namespace velm::platform::detail
