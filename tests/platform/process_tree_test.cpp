#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>

#include "platform/process.hpp"
#include "platform/unique_fd.hpp"
#include "scoped.hpp"
#include "support/processes.hpp"

namespace velm::platform {
namespace {

using testing::kGenerous;
using velm::testing::IsAlive;
using velm::testing::PollUntil;

class ProcessTreeTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::BecomeSubreaper(); }

  // Escaped descendants are re-parented to this process once their parent
  // dies; reaping them keeps the test process clean.
  static void ReapOrphan(pid_t pid) { waitpid(pid, nullptr, WNOHANG); }
};

// Reads "<role> <pid>" lines from a child's piped output until `count` roles
// are known; background jobs print in any order.
std::map<std::string, pid_t> ReadRoles(int fd, std::size_t count) {
  std::map<std::string, pid_t> roles;
  std::string pending;
  char buffer[256];
  while (roles.size() < count) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end = 0; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      std::istringstream line(pending.substr(0, end));
      std::string role;
      pid_t pid = 0;
      line >> role >> pid;
      roles[role] = pid;
    }
  }
  return roles;
}

// Whatever a failed assertion leaves running must not outlive the test.
struct TreeGuard {
  pid_t root;
  ~TreeGuard() { velm::testing::KillTree(root); }
};

TEST_F(ProcessTreeTest, KillsDescendantsThatLeftTheGroupOrSession) {
  const char* script =
      "sleep 1000 & echo plain $!\n"
      "setsid sleep 1000 & echo session $!\n"
      "perl -e '$| = 1; setpgrp(0, 0); print \"group $$\\n\"; sleep 1000' &\n"
      "sh -c 'echo shell $$; sleep 1000 & echo deep $!; wait' &\n"
      "wait\n";
  ChildSpec spec = testing::Shell(script);
  spec.out = Stdio::Pipe;
  spec.ownProcessGroup = true;
  auto child = StartChild(spec);
  ASSERT_TRUE(child) << child.error().Text();
  const TreeGuard guard{child->Pid()};
  const auto roles = ReadRoles(child->StdoutFd(), 5);
  ASSERT_EQ(roles.size(), 5U);
  // The escapes must really have happened, or the test proves nothing.
  const pid_t session = roles.at("session");
  const pid_t group = roles.at("group");
  ASSERT_TRUE(PollUntil([session] { return getsid(session) == session; }));
  ASSERT_TRUE(PollUntil([group] { return getpgid(group) == group; }));

  const Status killed = KillProcessTree(child->Pid());

  ASSERT_TRUE(killed) << killed.error().Text();
  const auto status = child->WaitFor(kGenerous);
  ASSERT_TRUE(status) << status.error().Text();
  EXPECT_EQ(status->code, 128 + SIGKILL);
  for (const auto& [role, pid] : roles) {
    EXPECT_TRUE(PollUntil([pid] { return !IsAlive(pid); })) << role << " process " << pid << " survived";
    ReapOrphan(pid);
  }
}

TEST_F(ProcessTreeTest, RefusesWhatIsNotAProcessTreeToEnd) {
  auto finished = StartChild(testing::Program("true"));
  ASSERT_TRUE(finished) << finished.error().Text();
  const pid_t gone = finished->Pid();
  ASSERT_TRUE(finished->WaitFor(kGenerous));

  for (const pid_t pid : {gone, pid_t{0}, pid_t{-1}, pid_t{1}, getpid()}) {
    EXPECT_FALSE(KillProcessTree(pid)) << pid;
  }
}

// The terminal's Ctrl+C goes to its whole foreground process group. A stand-in
// for velm leads a fresh group, starts `sleep` and then gets the group's
// SIGINT; a child in a group of its own must not receive it.
TEST_F(ProcessTreeTest, OwnProcessGroupKeepsTheGroupsInterruptAway) {
  for (const bool ownGroup : {true, false}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    const pid_t standIn = testing::ForkListed([&] {
      setpgid(0, 0);
      signal(SIGINT, SIG_DFL);
      ChildSpec spec = testing::Program("sleep", {"1000"});
      spec.ownProcessGroup = ownGroup;
      auto child = StartChild(spec);
      const pid_t pid = child ? child->Pid() : -1;
      [[maybe_unused]] const ssize_t ignored = write(writeEnd.Get(), &pid, sizeof pid);
      if (pid < 0) {
        _exit(1);
      }
      for (;;) {
        pause();
      }
    });
    ASSERT_GE(standIn, 0);
    writeEnd.Reset();
    pid_t grandchild = -1;
    ASSERT_EQ(read(readEnd.Get(), &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
    ASSERT_GT(grandchild, 0);
    testing::ListAsStarted(grandchild);  // it comes to this process when the stand-in dies

    kill(-standIn, SIGINT);
    int standInStatus = 0;
    ASSERT_EQ(testing::WaitListed(standIn, standInStatus), standIn);
    ASSERT_TRUE(WIFSIGNALED(standInStatus) && WTERMSIG(standInStatus) == SIGINT);

    // Signals pending together arrive lowest number first: a child that got
    // the SIGINT dies of it, one that did not dies of this SIGTERM.
    kill(grandchild, SIGTERM);
    int grandchildStatus = 0;
    ASSERT_EQ(testing::WaitListed(grandchild, grandchildStatus), grandchild);
    ASSERT_TRUE(WIFSIGNALED(grandchildStatus));
    EXPECT_EQ(WTERMSIG(grandchildStatus), ownGroup ? SIGTERM : SIGINT) << "own group: " << ownGroup;
  }
}

}  // namespace
}  // namespace velm::platform
