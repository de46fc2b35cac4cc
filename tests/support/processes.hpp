#pragma once
// Looking at and ending the processes a test started, without fixed sleeps.
#include <sys/types.h>

#include <vector>

#include "support/poll_until.hpp"

namespace velm::testing {

// Whether `pid` is a running process. A zombie has ended: it only waits for a
// parent to collect it, which for orphans may never happen in a container.
bool IsAlive(pid_t pid);

// Every live descendant of `pid`, found through the parent links in /proc.
std::vector<pid_t> Descendants(pid_t pid);

// Kills `pid`, its process group and every descendant with SIGKILL. The tree
// is read before anything dies, because orphans lose their link to it.
void KillTree(pid_t pid);

}  // namespace velm::testing
