// What velm's children leave behind is velm's: adopted, collected when it
// ends, and ended with everything else on the way out.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "scoped.hpp"
#include "support/processes.hpp"

namespace velm::platform {
namespace {

using testing::kGenerous;
using velm::testing::IsAlive;
using velm::testing::PollUntil;

// This process's children, ended ones not yet collected included.
std::vector<pid_t> OwnChildren() {
  std::vector<pid_t> children;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream list(task.path() / "children");
    for (pid_t child = 0; list >> child;) {
      children.push_back(child);
    }
  }
  return children;
}

pid_t ParentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos) {
    return 0;
  }
  std::istringstream fields(line.substr(nameEnd + 1));
  char state = '?';
  pid_t parent = 0;
  fields >> state >> parent;
  return parent;
}

// Each child leaves a process behind that outlives it for a moment, so
// adopted processes end all the while the children's own exits are waited
// for: every exit status still reaches its waiter, and every adopted process
// is collected.
TEST(AdoptOrphansTest, AdoptedProcessesAreCollectedWithoutTakingAChildsExitStatus) {
  AdoptOrphans();
  constexpr int kChildren = 20;
  std::vector<Child> children;
  for (int code = 0; code < kChildren; ++code) {
    ChildSpec spec = testing::Shell("(sleep 0.05 &) ; exit " + std::to_string(code));
    auto child = StartChild(spec);
    ASSERT_TRUE(child) << child.error().Text();
    children.push_back(std::move(*child));
  }
  for (int code = 0; code < kChildren; ++code) {
    const auto status = children[static_cast<std::size_t>(code)].WaitFor(kGenerous);
    ASSERT_TRUE(status) << status.error().Text();
    EXPECT_EQ(status->code, code);
  }
  EXPECT_TRUE(PollUntil([] { return OwnChildren().empty(); })) << OwnChildren().size() << " left uncollected";
}

TEST(AdoptOrphansTest, AProcessWhoseParentEndedIsAdopted) {
  AdoptOrphans();
  ChildSpec spec = testing::Shell("setsid sh -c 'echo $$; exec sleep 1000' & wait");
  spec.out = Stdio::Pipe;
  auto child = StartChild(spec);
  ASSERT_TRUE(child) << child.error().Text();
  std::string line;
  char c = 0;
  while (read(child->StdoutFd(), &c, 1) == 1 && c != '\n') {
    line += c;
  }
  ASSERT_FALSE(line.empty());
  const pid_t orphan = std::stoi(line);
  kill(child->Pid(), SIGKILL);
  ASSERT_TRUE(child->WaitFor(kGenerous));

  EXPECT_TRUE(PollUntil([orphan] { return ParentOf(orphan) == getpid(); }));
  kill(orphan, SIGKILL);
  EXPECT_TRUE(PollUntil([orphan] { return !std::filesystem::exists("/proc/" + std::to_string(orphan)); }))
      << "the adopted process stays a zombie";
}

// The last moments of a run, in a process of their own since nothing starts
// after them: every process of a tree that ignores SIGTERM and escaped in
// every way is gone, and no child starts any more. What went wrong is told
// on standard error and in the exit code.
[[noreturn]] void EndEverythingThenTryToStartAChild() {
  AdoptOrphans();
  const char* script =
      "trap '' TERM\n"
      "sleep 1000 & echo $!\n"
      "setsid sleep 1000 & echo $!\n"
      "(setsid sh -c 'sleep 1000 & echo $!' &)\n"
      "wait\n";
  ChildSpec spec = testing::Shell(script);
  spec.out = Stdio::Pipe;
  spec.ownProcessGroup = true;
  auto child = StartChild(spec);
  if (!child) {
    std::fprintf(stderr, "%s\n", child.error().Text().c_str());
    std::_Exit(2);
  }
  std::vector<pid_t> started{child->Pid()};
  std::string pending;
  char c = 0;
  while (started.size() < 4 && read(child->StdoutFd(), &c, 1) == 1) {
    if (c == '\n') {
      started.push_back(std::stoi(pending));
      pending.clear();
    } else {
      pending += c;
    }
  }
  const std::vector<pid_t> first{child->Pid()};

  const Status ended = EndDescendants(first);

  int failures = 0;
  if (!ended) {
    std::fprintf(stderr, "%s\n", ended.error().Text().c_str());
    ++failures;
  }
  for (const pid_t pid : started) {
    if (IsAlive(pid)) {
      std::fprintf(stderr, "process %d survived\n", pid);
      ++failures;
    }
  }
  if (started.size() != 4) {
    std::fprintf(stderr, "only %zu processes started\n", started.size());
    ++failures;
  }
  if (StartChild(testing::Program("true"))) {
    std::fprintf(stderr, "a child started after the end\n");
    ++failures;
  }
  std::_Exit(failures == 0 ? 0 : 1);
}

TEST(EndDescendantsTest, EndsEveryGroupAndEveryDescendantThenStartsNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(EndEverythingThenTryToStartAChild(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velm::platform
