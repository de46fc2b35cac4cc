#pragma once
// Threads that nobody joins: background work that must never be what keeps
// the process from ending.
#include <functional>
#include <memory>
#include <utility>

namespace velm::platform {
namespace detail {

using DetachedWork = std::move_only_function<void()>;

// Starts `work` on a new thread, detached from its first moment; throws
// std::system_error when no thread can be had, as std::thread does.
void StartDetachedThread(std::unique_ptr<DetachedWork> work);

}  // namespace detail

// Runs `function(args...)` on a thread of its own, as
// std::thread(function, args...).detach() would, arguments moved in. The
// thread is created detached instead of detached once running: in the
// threads of mingw-w64's C++ runtime (winpthreads), a detach that races with
// the thread's own end leaves the runtime's records of threads inconsistent,
// and processes have hung in their next thread start or silently ended.
template <class Function, class... Args>
void StartDetached(Function&& function, Args&&... args) {
  detail::StartDetachedThread(std::make_unique<detail::DetachedWork>(
      [function = std::forward<Function>(function), ... args = std::forward<Args>(args)]() mutable {
        std::invoke(std::move(function), std::move(args)...);
      }));
}

}  // namespace velm::platform
