// Ending a whole process tree. Process groups and sessions are no help here:
// a descendant may have left both (setsid, setpgid), so the tree is found
// through the parent links in /proc, the same way the task manager sees it.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/process.hpp"

namespace velm::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Bounds for a tree that keeps forking faster than it can be stopped, and for
// processes that take their time to die (uninterruptible sleep).
constexpr int kMaxStopRounds = 100;
constexpr auto kStopGrace = 1s;
constexpr auto kDeathGrace = 5s;
constexpr auto kPollInterval = 2ms;

struct ProcStat {
  pid_t parent = 0;
  char state = '?';
};

// The fields of /proc/<pid>/stat after the command name, which itself may
// hold spaces and parentheses: hence the search for the last ')'.
std::optional<ProcStat> ReadProcStat(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) {
    return std::nullopt;
  }
  const std::size_t nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos) {
    return std::nullopt;
  }
  std::istringstream fields(line.substr(nameEnd + 1));
  ProcStat stat;
  if (!(fields >> stat.state >> stat.parent)) {
    return std::nullopt;
  }
  return stat;
}

std::optional<pid_t> PidFromName(const std::string& name) {
  pid_t pid = 0;
  const auto [end, problem] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (problem != std::errc() || end != name.data() + name.size()) {
    return std::nullopt;
  }
  return pid;
}

std::unordered_map<pid_t, std::vector<pid_t>> ChildrenByParent() {
  std::unordered_map<pid_t, std::vector<pid_t>> children;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    const auto pid = PidFromName(entry.path().filename().string());
    if (!pid) {
      continue;
    }
    if (const auto stat = ReadProcStat(*pid)) {
      children[stat->parent].push_back(*pid);
    }
  }
  return children;
}

// `root` and all its descendants as they are right now; velm itself is never
// part of it, even when asked about one of its ancestors.
std::set<pid_t> TreeOf(pid_t root) {
  const auto children = ChildrenByParent();
  std::set<pid_t> tree{root};
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    const pid_t parent = pending.back();
    pending.pop_back();
    const auto found = children.find(parent);
    if (found == children.end()) {
      continue;
    }
    for (const pid_t child : found->second) {
      if (child != getpid() && tree.insert(child).second) {
        pending.push_back(child);
      }
    }
  }
  return tree;
}

// Ended processes linger as zombies until their parent reaps them; they run
// no more and count as gone.
bool IsRunning(pid_t pid) {
  const auto stat = ReadProcStat(pid);
  return stat && stat->state != 'Z' && stat->state != 'X';
}

bool IsStoppedOrGone(pid_t pid) {
  const auto stat = ReadProcStat(pid);
  return !stat || stat->state == 'T' || stat->state == 't' || stat->state == 'Z' || stat->state == 'X';
}

template <class Predicate>
bool PollUntil(Clock::duration grace, Predicate done) {
  const Clock::time_point deadline = Clock::now() + grace;
  while (!done()) {
    if (Clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

// Stops the tree from the root down and keeps walking it until a walk finds
// no one new: a stopped process cannot fork, so the set it ends with is all
// there is to kill. velm itself is never stopped, when the root is velm.
std::set<pid_t> StopWholeTree(pid_t root) {
  std::set<pid_t> stopped;
  for (int round = 0; round < kMaxStopRounds; ++round) {
    std::vector<pid_t> fresh;
    for (const pid_t pid : TreeOf(root)) {
      if (!stopped.contains(pid) && pid != getpid()) {
        fresh.push_back(pid);
      }
    }
    if (fresh.empty()) {
      break;
    }
    for (const pid_t pid : fresh) {
      kill(pid, SIGSTOP);
      stopped.insert(pid);
    }
    PollUntil(kStopGrace, [&fresh] { return std::ranges::all_of(fresh, IsStoppedOrGone); });
  }
  return stopped;
}

// Stops and kills `tree`; fails when some of it still runs after the grace.
Status KillAll(const std::set<pid_t>& tree, const std::string& what) {
  for (const pid_t member : tree) {
    kill(member, SIGKILL);
    // A stopped process dies of SIGKILL as well; the wake-up only hurries it.
    kill(member, SIGCONT);
  }
  std::vector<pid_t> survivors;
  PollUntil(kDeathGrace, [&] {
    survivors.clear();
    std::ranges::copy_if(tree, std::back_inserter(survivors), IsRunning);
    return survivors.empty();
  });
  if (!survivors.empty()) {
    return Fail(what + ": " + std::to_string(survivors.size()) + " of its processes still running");
  }
  return {};
}

}  // namespace

Status KillProcessTree(pid_t pid) {
  const std::string what = "killing the process tree of " + std::to_string(pid);
  if (pid <= 1 || pid == getpid()) {
    return Fail(what + ": not a process velm may end");
  }
  if (!ReadProcStat(pid)) {
    return Fail(Error::FromErrno(what, ESRCH));
  }
  if (kill(pid, 0) != 0) {
    return Fail(Error::FromErrno(what, errno));
  }
  return KillAll(StopWholeTree(pid), what);
}

Status KillDescendants() {
  return KillAll(StopWholeTree(getpid()), "killing the processes velm started");
}

}  // namespace velm::platform
