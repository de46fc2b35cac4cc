#pragma once
// Small helpers the platform tests share: environment and folders that are put
// back afterwards, child descriptions, and a home for orphans.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/started_children.hpp"
#include "support/scoped_environment.hpp"
#include "support/temp_folder.hpp"

namespace velm::platform::testing {

using velm::testing::ScopedEnvironment;
using velm::testing::TempFolder;

// A child description without designated initializers, which would have to
// name every field to stay warning-free.
inline ChildSpec Program(std::string program, std::vector<std::string> args = {}) {
  ChildSpec spec;
  spec.program = std::move(program);
  spec.args = std::move(args);
  return spec;
}

inline ChildSpec Shell(const std::string& script) {
  return Program("/bin/sh", {"-c", script});
}

inline std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got = 0; (got = read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// Only stops a broken test from hanging; a loaded machine must never make a
// sound one fail.
constexpr auto kGenerous = std::chrono::seconds(30);

// Orphaned grandchildren then come back to the test process, which can reap
// them and learn how they ended instead of leaving them to init.
inline void BecomeSubreaper() {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
}

// Lists a process that is, or will become, this one's child (an orphan
// adopted later) as started, as velm lists its own: the collector of adopted
// processes, which an earlier test in this program may have started, then
// leaves it to the test's own waitpid.
inline void ListAsStarted(pid_t pid) {
  pid_t listed = -1;
  (void)detail::StartedChildren::Instance().Start(
      [pid](pid_t& started) {
        started = pid;
        return 0;
      },
      listed);
}

// A child running `body` (which ends it with _exit), listed before it starts,
// so that it cannot end unlisted.
template <typename Body>
pid_t ForkListed(Body body) {
  int gate[2];
  if (pipe(gate) != 0) {
    return -1;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(gate[1]);
    char ignored = 0;
    while (read(gate[0], &ignored, 1) < 0 && errno == EINTR) {
    }
    close(gate[0]);
    body();
    _exit(0);
  }
  close(gate[0]);
  if (pid > 0) {
    ListAsStarted(pid);
  }
  close(gate[1]);  // the child goes on
  return pid;
}

// waitpid for a listed child, which then leaves the list.
inline pid_t WaitListed(pid_t pid, int& status) {
  const pid_t reaped = waitpid(pid, &status, 0);
  detail::StartedChildren::Instance().Forget(pid);
  return reaped;
}

}  // namespace velm::platform::testing
