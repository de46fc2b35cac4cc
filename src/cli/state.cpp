/*
 * Keeps the child pids behind one mutex; Snapshot returns a copy, so callers walk it without
 * holding the lock.
 */
#include "cli/state.hpp"

#include <algorithm>

namespace velm::state {

void ChildList::Add(pid_t pid) {
  std::lock_guard lock(mutex_);
  pids_.push_back(pid);
}

void ChildList::Remove(pid_t pid) {
  std::lock_guard lock(mutex_);
  std::erase(pids_, pid);
}

std::vector<pid_t> ChildList::Snapshot() const {
  std::lock_guard lock(mutex_);
  return pids_;
}

}  // namespace velm::state
