/*
 * Reads the process table from /proc, turns it into a parent-to-children map and walks that map to
 * find or kill a process tree. The answers are snapshots: a process that starts or ends during the
 * scan may be missed or already gone.
 */
#include "support/processes.hpp"

#include <signal.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace velm::testing {
namespace {

namespace fs = std::filesystem;

struct ProcStat {
  char state = '?';
  pid_t parent = 0;
};

// The command name in /proc/<pid>/stat may itself hold spaces and parentheses,
// so the fields are read from after its last closing parenthesis.
std::optional<ProcStat> ReadStat(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(file, text)) {
    return std::nullopt;
  }
  // For "42 (a) b) S 7" the last parenthesis leaves " S 7", giving state S and parent 7.
  const auto nameEnd = text.rfind(')');
  if (nameEnd == std::string::npos) {
    return std::nullopt;
  }
  std::istringstream fields(text.substr(nameEnd + 1));
  ProcStat stat;
  fields >> stat.state >> stat.parent;
  return fields ? std::optional(stat) : std::nullopt;
}

bool HasEnded(char state) {
  return state == 'Z' || state == 'X' || state == 'x';
}

std::multimap<pid_t, pid_t> ChildrenByParent() {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // Only names that are a number to their end are processes; "self" does not parse at all.
    if (error != std::errc() || end != name.data() + name.size()) {
      continue;
    }
    if (const auto stat = ReadStat(pid); stat && !HasEnded(stat->state)) {
      children.emplace(stat->parent, pid);
    }
  }
  return children;
}

}  // namespace

bool IsAlive(pid_t pid) {
  // Signal 0 only tests for existence, and EPERM means the process exists but may not be
  // signalled. Zero and negative pids would address process groups.
  if (pid <= 0 || (kill(pid, 0) != 0 && errno != EPERM)) {
    return false;
  }
  const auto stat = ReadStat(pid);
  return stat && !HasEnded(stat->state);
}

std::vector<pid_t> Descendants(pid_t pid) {
  const auto children = ChildrenByParent();
  std::vector<pid_t> found;
  std::vector<pid_t> pending{pid};
  while (!pending.empty()) {
    const pid_t parent = pending.back();
    pending.pop_back();
    const auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      found.push_back(it->second);
      pending.push_back(it->second);
    }
  }
  return found;
}

void KillTree(pid_t pid) {
  if (pid <= 0) {
    return;
  }
  const std::vector<pid_t> descendants = Descendants(pid);
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  // Descendants that moved to a process group of their own are not reached by the group signal
  // above.
  for (const pid_t descendant : descendants) {
    kill(descendant, SIGKILL);
  }
}

}  // namespace velm::testing
