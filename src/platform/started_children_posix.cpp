/*
 * Keeps one mutex-guarded set of the pids velm started, so that its own children can be told from
 * adopted ones. Start adds a pid and Forget removes it, and both wake the threads blocked in the
 * Await methods.
 */
#include <sys/wait.h>

#include <cerrno>

#include "platform/started_children.hpp"

namespace velm::platform::detail {

StartedChildren& StartedChildren::Instance() {
  // Never destroyed: the reaper thread may use it until the process ends.
  static StartedChildren* const instance = new StartedChildren();
  return *instance;
}

int StartedChildren::Start(const std::function<int(pid_t&)>& spawn, pid_t& pid) {
  const std::lock_guard lock(mutex_);
  if (stopped_) {
    return ECANCELED;
  }
  const int failed = spawn(pid);
  if (failed == 0) {
    running_.insert(pid);
    ++starts_;
    changed_.notify_all();
  }
  return failed;
}

void StartedChildren::Forget(pid_t pid) {
  const std::lock_guard lock(mutex_);
  running_.erase(pid);
  changed_.notify_all();
}

void StartedChildren::StopStarting() {
  const std::lock_guard lock(mutex_);
  stopped_ = true;
}

void StartedChildren::ReapIfAdopted(pid_t pid) {
  const std::lock_guard lock(mutex_);
  if (!running_.contains(pid)) {
    // WNOHANG keeps the lock from being held while a process still runs, which would stall Start
    // and Forget.
    int ignored = 0;
    (void)waitpid(pid, &ignored, WNOHANG);
  }
}

bool StartedChildren::AwaitCollected(pid_t pid, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // A pid that was never recorded counts as collected.
  return changed_.wait_for(lock, limit, [&] { return !running_.contains(pid); });
}

void StartedChildren::AwaitStartAfter(unsigned long long started) {
  std::unique_lock lock(mutex_);
  // Forget leaves this total alone: after a count of 3, the fourth start ends the wait even if
  // that child is already gone.
  changed_.wait(lock, [&] { return starts_ != started; });
}

unsigned long long StartedChildren::StartCount() {
  const std::lock_guard lock(mutex_);
  return starts_;
}

}  // namespace velm::platform::detail
