#pragma once
// The children velm started and has yet to reap, shared by the code that
// starts and waits for them and the code that reaps what velm adopted: an
// adopted process that ends is reaped at once, one of velm's own children is
// left to the thread waiting for its exit status.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>

namespace velm::platform::detail {

class StartedChildren {
 public:
  static StartedChildren& Instance();

  // Runs `spawn` (0 and the new pid, or an error number) and records the
  // child, both under the lock the reaper takes, so that a child ending at
  // once is never taken for an adopted one. Refuses with ECANCELED once velm
  // has begun to end its descendants: a child started then would outlive it.
  int Start(const std::function<int(pid_t&)>& spawn, pid_t& pid);
  // After its exit status was collected.
  void Forget(pid_t pid);
  // From now on, no child starts.
  void StopStarting();

  // Reaps `pid` if it has ended and is not one of velm's own children, whose
  // status belongs to whoever waits for it.
  void ReapIfAdopted(pid_t pid);
  // Waits at most `limit` until `pid`, when it is one of velm's own
  // children, has been collected by its waiter; whether it has.
  bool AwaitCollected(pid_t pid, std::chrono::milliseconds limit);
  // Waits until a child starts after `started` children had.
  void AwaitStartAfter(unsigned long long started);
  [[nodiscard]] unsigned long long StartCount();

 private:
  StartedChildren() = default;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<pid_t> running_;
  unsigned long long starts_ = 0;
  bool stopped_ = false;
};

// Starts the thread that collects adopted processes, the first time a child
// starts after AdoptOrphans; does nothing otherwise.
void StartOrphanReaperOnce();

}  // namespace velm::platform::detail
