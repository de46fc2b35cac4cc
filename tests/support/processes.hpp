#pragma once
// Looking at and ending the processes a test started, without fixed sleeps.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <vector>

namespace velm::testing {

// Whether `pid` is a running process. A zombie has ended: it only waits for a
// parent to collect it, which for orphans may never happen in a container.
bool IsAlive(pid_t pid);

// Every live descendant of `pid`, found through the parent links in /proc.
std::vector<pid_t> Descendants(pid_t pid);

// Kills `pid`, its process group and every descendant with SIGKILL. The tree
// is read before anything dies, because orphans lose their link to it.
void KillTree(pid_t pid);

// Checks `condition` until it holds or `limit` has passed; returns whether it
// held. Tests wait for events with this instead of sleeping a guessed time.
bool PollUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace velm::testing
