/*
 * Checks that ending all descendants reaches a child still held, a child whose owner was dropped
 * and a grandchild, and that later starts are refused. Handles to the last two are opened while
 * they run, because their pids alone could not prove their end afterwards.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/windows_children.hpp"

namespace velm::platform {
namespace {

using testing::Handle;
using testing::OpenForWaiting;
using testing::Role;

// No child starts after EndDescendants: this test runs in a program of its
// own (velm_platform_stop_tests), with nothing after it.
TEST(WindowsEndDescendantsTest, EndsEveryTreeVelmStartedAndStartsNoMore) {
  ChildSpec tree = Role("tree");
  tree.out = Stdio::Pipe;
  Result<Child> first = StartChild(tree);
  ASSERT_TRUE(first) << first.error().Text();
  // The line starts with the grandchild's pid; stoul stops at the first character that is no
  // digit.
  const Handle grandchild = OpenForWaiting(std::stoul(testing::ReadLine(first->StdoutFd())));
  ASSERT_NE(grandchild, nullptr);
  pid_t droppedPid = -1;
  {
    Result<Child> dropped = StartChild(Role("sleep"));
    ASSERT_TRUE(dropped) << dropped.error().Text();
    droppedPid = dropped->Pid();
  }
  const Handle dropped = OpenForWaiting(static_cast<DWORD>(droppedPid));
  ASSERT_NE(dropped, nullptr);

  // Only the held child is listed, so the dropped one must be found without the caller's help.
  const std::vector<pid_t> firstChildren{first->Pid()};
  const Status ended = EndDescendants(firstChildren);
  ASSERT_TRUE(ended) << ended.error().Text();
  // A timeout of zero does not wait: the process must have ended by the time EndDescendants
  // returns.
  EXPECT_EQ(::WaitForSingleObject(grandchild.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(::WaitForSingleObject(dropped.get(), 0), WAIT_OBJECT_0);
  const Result<ExitStatus> status = first->Wait();
  ASSERT_TRUE(status) << status.error().Text();
  EXPECT_FALSE(status->Success());

  const Result<Child> late = StartChild(Role("sleep"));
  ASSERT_FALSE(late);
  EXPECT_NE(late.error().Text().find("velm is ending"), std::string::npos) << late.error().Text();
}

}  // namespace
}  // namespace velm::platform
