// Ending a whole process tree. Process groups and sessions are no help here:
// a descendant may have left both (setsid, setpgid), so the tree is found
// through the children lists in /proc, the same way the task manager sees it.
// And since velm is the subreaper of its descendants, one whose parent died
// is still in velm's own lists.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <span>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/detached_thread.hpp"
#include "platform/process.hpp"
#include "platform/started_children.hpp"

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
// What a descendant gets to end by itself (close its files, end its own
// children) before the last of velm's run ends it by force.
constexpr auto kTerminateGrace = 500ms;
constexpr auto kPollInterval = 2ms;
// How often adopted processes are looked for while one of velm's own ended
// children waits for its waiter.
constexpr auto kCollectorSweep = 100ms;

// The state letter in /proc/<pid>/stat, after the command name, which itself
// may hold spaces and parentheses: hence the search for the last ')'.
// Nothing when the process is gone.
std::optional<char> ReadState(pid_t pid) {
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
  char state = '?';
  if (!(fields >> state)) {
    return std::nullopt;
  }
  return state;
}

// The children of every thread of `parent`: a child belongs to the thread
// that started it, and an adopted one to whichever thread the kernel chose.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  std::error_code ignored;
  const fs::path tasks = "/proc/" + std::to_string(parent) + "/task";
  for (const auto& task : fs::directory_iterator(tasks, ignored)) {
    std::ifstream list(task.path() / "children");
    for (pid_t child = 0; list >> child;) {
      children.push_back(child);
    }
  }
  return children;
}

// `root` and all its descendants as they are right now; velm itself is never
// part of it, even when asked about one of its ancestors.
std::set<pid_t> TreeOf(pid_t root) {
  std::set<pid_t> tree{root};
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    const pid_t parent = pending.back();
    pending.pop_back();
    for (const pid_t child : ChildrenOf(parent)) {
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
  const std::optional<char> state = ReadState(pid);
  return state && *state != 'Z' && *state != 'X';
}

bool IsStoppedOrGone(pid_t pid) {
  const std::optional<char> state = ReadState(pid);
  return !state || *state == 'T' || *state == 't' || *state == 'Z' || *state == 'X';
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

// A process group that `pid` leads and velm is not part of.
bool LeadsOtherGroup(pid_t pid) {
  return getpgid(pid) == pid && pid != getpgrp();
}

// Running descendants of velm, adopted ones included.
bool DescendantsRunning() {
  const std::set<pid_t> tree = TreeOf(getpid());
  return std::ranges::any_of(tree, [](pid_t pid) { return pid != getpid() && IsRunning(pid); });
}

// The listed children that are still velm's own. One that has already been
// collected may have handed its number on to some other program, which
// neither it nor its group may be signalled as.
std::vector<pid_t> StillOurs(std::span<const pid_t> listed) {
  const std::vector<pid_t> ours = ChildrenOf(getpid());
  std::vector<pid_t> still;
  std::ranges::copy_if(listed, std::back_inserter(still),
                       [&ours](pid_t pid) { return std::ranges::find(ours, pid) != ours.end(); });
  return still;
}

void AskToTerminate(std::span<const pid_t> childrenFirst) {
  for (const pid_t child : childrenFirst) {
    kill(LeadsOtherGroup(child) ? -child : child, SIGTERM);
  }
  for (const pid_t pid : TreeOf(getpid())) {
    if (pid != getpid()) {
      kill(pid, SIGTERM);
    }
  }
}

// Every child that has ended and is not waited for by the code that started
// it; what velm adopted is all of those.
void ReapAdoptedZombies() {
  for (const pid_t child : ChildrenOf(getpid())) {
    if (!IsRunning(child)) {
      detail::StartedChildren::Instance().ReapIfAdopted(child);
    }
  }
}

// Waits for a child of velm to end, without collecting it. False when velm
// has no child at all.
bool AwaitEndedChild(pid_t& ended) {
  for (;;) {
    siginfo_t info{};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) == 0) {
      ended = info.si_pid;
      return true;
    }
    if (errno != EINTR) {
      return false;
    }
  }
}

// Adopted processes end while a long run goes on (a watcher restarting its
// servers); collected at once, they never pile up as zombies.
// Set once velm is the subreaper of its descendants.
std::atomic<bool> adoptingOrphans{false};

[[noreturn]] void ReapAdoptedForever() {
  detail::StartedChildren& started = detail::StartedChildren::Instance();
  for (;;) {
    const unsigned long long starts = started.StartCount();
    pid_t ended = 0;
    if (!AwaitEndedChild(ended)) {
      started.AwaitStartAfter(starts);  // nothing to adopt without a child
      continue;
    }
    started.ReapIfAdopted(ended);
    // Peeking again would find the same child until its waiter collects it;
    // adopted ones that end meanwhile are looked for among velm's children.
    while (!started.AwaitCollected(ended, kCollectorSweep)) {
      ReapAdoptedZombies();
    }
  }
}

}  // namespace

Status KillProcessTree(pid_t pid) {
  const std::string what = "killing the process tree of " + std::to_string(pid);
  if (pid <= 1 || pid == getpid()) {
    return Fail(what + ": not a process velm may end");
  }
  if (!ReadState(pid)) {
    return Fail(Error::FromErrno(what, ESRCH));
  }
  if (kill(pid, 0) != 0) {
    return Fail(Error::FromErrno(what, errno));
  }
  const bool leadsGroup = LeadsOtherGroup(pid);
  const std::set<pid_t> tree = StopWholeTree(pid);
  if (leadsGroup) {
    // Members whose parent died are no longer linked to the tree.
    kill(-pid, SIGKILL);
  }
  return KillAll(tree, what);
}

void AdoptOrphans() {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  adoptingOrphans.store(true);
}

namespace detail {

void StartOrphanReaperOnce() {
  // A run that starts no child (help, completion, most quick commands) adopts
  // nothing and pays for no thread.
  if (!adoptingOrphans.load()) {
    return;
  }
  static std::once_flag started;
  std::call_once(started, [] {
    try {
      platform::StartDetached(ReapAdoptedForever);
    } catch (const std::system_error&) {
      // No thread to spare: adopted processes are collected when velm ends.
    }
  });
}

}  // namespace detail

Status EndDescendants(std::span<const pid_t> childrenFirst) {
  detail::StartedChildren& started = detail::StartedChildren::Instance();
  started.StopStarting();
  if (started.StartCount() == 0) {
    return {};  // no child, so no descendant either: nothing to walk
  }
  AskToTerminate(StillOurs(childrenFirst));
  PollUntil(kTerminateGrace, [] { return !DescendantsRunning(); });
  for (const pid_t child : StillOurs(childrenFirst)) {
    if (LeadsOtherGroup(child)) {
      kill(-child, SIGKILL);
    }
  }
  Status ended = KillAll(StopWholeTree(getpid()), "ending the processes velm started");
  ReapAdoptedZombies();
  return ended;
}

}  // namespace velm::platform
