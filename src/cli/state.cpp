#include "cli/state.hpp"

#include <algorithm>

#include "build_info.hpp"

namespace velm::state {

const std::string& Version() {
  static const std::string version = *build::kVersion != '\0' ? build::kVersion : "dev";
  return version;
}

const std::string& Commit() {
  static const std::string commit = *build::kCommit != '\0' ? build::kCommit : "none";
  return commit;
}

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
