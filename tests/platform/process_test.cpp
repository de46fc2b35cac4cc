/*
 * Checks how children are started, waited for and captured on POSIX, and how programs and the
 * environment are looked up. Most tests fill in a ChildSpec, pass it to StartChild or RunCaptured,
 * and compare the output and the exit status. Where pipes are used directly, they are read to
 * their end before the wait. The children are real shell commands, so the usual tools such as
 * sleep, cat and head must be installed.
 */
#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "scoped.hpp"
#include "support/processes.hpp"

namespace velm::platform {
namespace {

namespace fs = std::filesystem;
using testing::kGenerous;
using testing::Program;
using testing::ReadAll;
using testing::ScopedEnvironment;
using testing::Shell;
using testing::TempFolder;

// Includes the owner's execute bit, without which FindOnPath passes a file over.
constexpr auto kExecutable = fs::perms::owner_all;

TEST(StartChildTest, PipesKeepOutputStreamsApartAndReportTheExit) {
  struct Case {
    const char* script;
    const char* out;
    const char* err;
    ExitStatus status;
    const char* described;
  };
  // A death by signal is reported as 128 plus the signal number. SIGTERM is 15, so the third case
  // expects code 143, and the signaled flag tells it apart from a plain exit with 143.
  const Case cases[] = {
      {"printf 'one\\ntwo'; exit 3", "one\ntwo", "", {.code = 3, .signaled = false}, "exit status 3"},
      {"echo out; echo err >&2", "out\n", "err\n", {.code = 0, .signaled = false}, "exit status 0"},
      {"echo before; kill -TERM $$",
       "before\n",
       "",
       {.code = 128 + SIGTERM, .signaled = true},
       "signal: terminated"},
  };
  for (const Case& c : cases) {
    ChildSpec spec = Shell(c.script);
    spec.out = Stdio::Pipe;
    spec.err = Stdio::Pipe;
    auto child = StartChild(spec);
    ASSERT_TRUE(child) << child.error().Text();

    // Stdout is read to its end before stderr is touched. That works because these scripts write
    // little to stderr: a child blocked on a full stderr pipe would never close its stdout.
    EXPECT_EQ(ReadAll(child->StdoutFd()), c.out) << c.script;
    EXPECT_EQ(ReadAll(child->StderrFd()), c.err) << c.script;
    const auto status = child->WaitFor(kGenerous);
    ASSERT_TRUE(status) << status.error().Text();
    EXPECT_EQ(status->code, c.status.code) << c.script;
    EXPECT_EQ(status->signaled, c.status.signaled) << c.script;
    EXPECT_EQ(DescribeExit(*status), c.described) << c.script;
  }
}

TEST(StartChildTest, StdinPipeEndsWhenClosedAndNullStdinIsEmpty) {
  for (const Stdio in : {Stdio::Pipe, Stdio::Null}) {
    ChildSpec spec = Program("cat");
    spec.in = in;
    spec.out = Stdio::Pipe;
    auto child = StartChild(spec);
    ASSERT_TRUE(child) << child.error().Text();
    if (in == Stdio::Pipe) {
      ASSERT_EQ(write(child->StdinFd(), "typed", 5), 5);
      // cat stops only at end-of-file, so without this close the ReadAll below would wait forever.
      child->CloseStdin();
      EXPECT_EQ(child->StdinFd(), -1);
    }

    EXPECT_EQ(ReadAll(child->StdoutFd()), in == Stdio::Pipe ? "typed" : "");
    const auto status = child->WaitFor(kGenerous);
    ASSERT_TRUE(status) << status.error().Text();
    EXPECT_TRUE(status->Success());
  }
}

TEST(StartChildTest, WorkingDirectoryAndEnvironmentReachTheChild) {
  const TempFolder folder;
  // Set in this process before any start, so the case without an explicit environment has known
  // values to inherit.
  const ScopedEnvironment inherited({{"VELM_PROBE", "inherited"}, {"HOME", "/home/dev"}});
  struct Case {
    std::optional<Environment> environment;
    std::string expected;
  };
  const Case cases[] = {
      // An explicit environment is the whole environment: HOME must not leak in.
      {Environment{{"VELM_PROBE", "explicit"}, {"PATH", "/usr/bin:/bin"}},
       folder.Path().string() + "\nexplicit\nunset\n"},
      {std::nullopt, folder.Path().string() + "\ninherited\n/home/dev\n"},
  };
  for (const Case& c : cases) {
    // The form ${HOME-unset} gives the word only when HOME is absent, not when it is empty, so the
    // first case shows that the variable was not passed on at all.
    ChildSpec spec = Shell("pwd; echo \"$VELM_PROBE\"; echo \"${HOME-unset}\"");
    spec.workingDirectory = folder.Path();
    spec.environment = c.environment;

    const auto captured = RunCaptured(spec);
    ASSERT_TRUE(captured) << captured.error().Text();
    EXPECT_EQ(captured->out, c.expected);
  }
}

TEST(StartChildTest, FailureToStartIsAnErrorNotAnExitCode) {
  const TempFolder folder;
  const fs::path notExecutable = folder.Write("data.txt", "#!/bin/sh\n");
  ChildSpec inMissingFolder = Program("/bin/sh");
  inMissingFolder.workingDirectory = folder.Path() / "missing";
  struct Case {
    ChildSpec spec;
    std::string errorPart;
  };
  // A bare name fails in the search of PATH, while a name with a slash gets as far as exec, hence
  // the different texts. The last program exists, so only its working folder can be at fault.
  const Case cases[] = {
      {Program("velm-no-such-program-anywhere"), "executable file not found"},
      {Program("/nonexistent/velm-tool"), "exec /nonexistent/velm-tool: No such file or directory"},
      {Program(notExecutable.string()), "Permission denied"},
      {inMissingFolder, "chdir " + (folder.Path() / "missing").string()},
  };
  for (const Case& c : cases) {
    // The error must come from the start itself; a caller should not have to tell it from an exit
    // code the program chose.
    const auto child = StartChild(c.spec);
    ASSERT_FALSE(child) << c.spec.program;
    EXPECT_NE(child.error().Text().find(c.errorPart), std::string::npos) << child.error().Text();
  }
}

TEST(StartChildTest, OwnProcessGroupIsANewGroupLedByTheChild) {
  for (const bool ownGroup : {true, false}) {
    ChildSpec spec = Program("sleep", {"1000"});
    spec.ownProcessGroup = ownGroup;
    auto child = StartChild(spec);
    ASSERT_TRUE(child) << child.error().Text();

    // Read at once without polling, so the new group must be in place when StartChild returns.
    // Without the option the child stays in this process's group.
    EXPECT_EQ(getpgid(child->Pid()), ownGroup ? child->Pid() : getpgrp());
    kill(child->Pid(), SIGKILL);
    EXPECT_TRUE(child->WaitFor(kGenerous));
  }
}

TEST(ChildTest, WaitForGivesUpOnARunningChildWhichStaysWaitable) {
  auto child = StartChild(Program("sleep", {"1000"}));
  ASSERT_TRUE(child) << child.error().Text();

  // Running out of time neither ends the child nor uses up its status, which the second WaitFor
  // still collects.
  EXPECT_FALSE(child->WaitFor(std::chrono::milliseconds(20)));
  kill(child->Pid(), SIGKILL);
  const auto status = child->WaitFor(kGenerous);
  ASSERT_TRUE(status) << status.error().Text();
  EXPECT_TRUE(status->signaled);
  // SIGKILL is 9, so the code is 137.
  EXPECT_EQ(status->code, 128 + SIGKILL);
  EXPECT_EQ(child->Wait()->code, 128 + SIGKILL);  // remembered, not waited for twice
}

TEST(ChildTest, MovingHandsOverTheChild) {
  auto started = StartChild(Shell("exit 7"));
  ASSERT_TRUE(started) << started.error().Text();
  Child first = std::move(*started);
  const pid_t pid = first.Pid();

  // The first move constructs a Child and this one is assigned to, so both kinds of move are
  // covered.
  Child second;
  second = std::move(first);
  EXPECT_EQ(first.Pid(), -1);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(second.Pid(), pid);
  EXPECT_EQ(second.WaitFor(kGenerous)->code, 7);
}

TEST(ChildTest, DroppingARunningChildLeavesNoZombie) {
  pid_t pid = -1;
  {
    auto child = StartChild(Program("sleep", {"1000"}));
    ASSERT_TRUE(child) << child.error().Text();
    // Only the pid outlives the block, so the test itself cannot wait for the child; it has to be
    // reaped without its owner.
    pid = child->Pid();
  }
  kill(pid, SIGKILL);
  // Reaped means /proc forgets it; a zombie would keep its entry.
  EXPECT_TRUE(velm::testing::PollUntil([pid] { return !fs::exists("/proc/" + std::to_string(pid)); }));
}

TEST(RunCapturedTest, CapturesStdoutAndStderrOnlyWhenAsked) {
  for (const Stdio err : {Stdio::Inherit, Stdio::Null, Stdio::Pipe}) {
    ChildSpec spec = Shell("echo out; echo err >&2; exit 4");
    // With Inherit the text goes to the test's own stderr, and with Null it is lost; in both cases
    // the captured text stays empty.
    spec.err = err;
    const auto captured = RunCaptured(spec);
    ASSERT_TRUE(captured) << captured.error().Text();

    EXPECT_EQ(captured->out, "out\n");
    EXPECT_EQ(captured->err, err == Stdio::Pipe ? "err\n" : "");
    EXPECT_EQ(captured->status.code, 4);
  }
}

// A program that prints far more than any answer is read to its end, so it
// finishes, and only the first part is kept.
TEST(RunCapturedTest, EndlessOutputIsReadToItsEndButCut) {
  // The zero bytes become the letter a, which makes the kept part easy to compare. The word done
  // is printed only after the pipeline is over, so it would be missing if a full pipe had blocked
  // tr.
  ChildSpec spec = Shell("head -c 5000000 /dev/zero | tr '\\0' a; echo done >&2");
  spec.err = Stdio::Pipe;
  const auto captured = RunCaptured(spec);
  ASSERT_TRUE(captured) << captured.error().Text();

  // Holds only while kMaxCapturedBytes is no more than the 5,000,000 bytes printed.
  EXPECT_EQ(captured->out, std::string(kMaxCapturedBytes, 'a'));
  EXPECT_EQ(captured->err, "done\n");
  EXPECT_EQ(captured->status.code, 0);
}

TEST(RunCapturedTest, TimeLimitEndsTheWholeTree) {
  // Makes this process the parent of the grandchild once the shell is dead, so that the waitpid at
  // the end can collect it.
  testing::BecomeSubreaper();
  const TempFolder folder;
  const fs::path pidFile = folder.Path() / "grandchild.pid";
  // The grandchild holds the output pipe open: without the tree kill the
  // capture would never see end-of-file.
  const auto captured = RunCaptured(Shell("sleep 1000 & echo $! > " + pidFile.string() + "; wait"),
                                    std::chrono::milliseconds(1500));

  ASSERT_FALSE(captured);
  EXPECT_TRUE(captured.error().Text().ends_with("timed out")) << captured.error().Text();
  ASSERT_TRUE(fs::exists(pidFile)) << "the shell never started its grandchild";
  // A run that timed out returns no output, which is why the shell leaves the pid in a file.
  pid_t grandchild = 0;
  std::ifstream(pidFile) >> grandchild;
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(velm::testing::PollUntil([grandchild] { return !velm::testing::IsAlive(grandchild); }));
  // Collects the ended grandchild; WNOHANG keeps the test from blocking if there is nothing to
  // collect.
  waitpid(grandchild, nullptr, WNOHANG);
}

TEST(FindOnPathTest, SearchesAbsoluteEntriesInOrder) {
  const TempFolder folder;
  folder.Write("first/tool", "#!/bin/sh\n", fs::perms::owner_read);  // not executable
  // Folders usually carry execute bits too, so a check of permissions alone would wrongly accept
  // this one.
  fs::create_directories(folder.Path() / "first" / "dir-tool");
  folder.Write("second/tool", "#!/bin/sh\n", kExecutable);
  folder.Write("second/dir-tool", "#!/bin/sh\n", kExecutable);
  folder.Write("cwd/only-here", "#!/bin/sh\n", kExecutable);
  const std::string first = (folder.Path() / "first").string();
  const std::string second = (folder.Path() / "second").string();
  // The entry cwd is relative, and the empty entry between the two colons traditionally means the
  // current folder; both must be skipped. As first stands before second, its unusable tool and
  // dir-tool are met first and must not end the search.
  const ScopedEnvironment path({{"PATH", "cwd:" + first + "::" + second}});
  const fs::path before = fs::current_path();
  fs::current_path(folder.Path());

  EXPECT_EQ(FindOnPath("tool"), folder.Path() / "second" / "tool");
  EXPECT_EQ(FindOnPath("dir-tool"), folder.Path() / "second" / "dir-tool");
  EXPECT_EQ(FindOnPath("only-here"), std::nullopt);  // the relative entries name the current folder
  EXPECT_EQ(FindOnPath("missing"), std::nullopt);
  // A name with a slash is not searched for on PATH, yet it must still be executable, which
  // first/tool is not.
  EXPECT_EQ(FindOnPath(second + "/tool"), fs::path(second + "/tool"));
  EXPECT_EQ(FindOnPath(first + "/tool"), std::nullopt);
  // The checks above are EXPECT, not ASSERT, so this line is reached even after a failure and
  // later tests keep their current folder.
  fs::current_path(before);
}

TEST(CurrentEnvironmentTest, MirrorsTheProcessEnvironmentInItsOwnOrder) {
  // Set one after the other, so the process's environment holds them out of
  // alphabetical order.
  const ScopedEnvironment first({{"VELM_PROBE_Z", "a=b"}, {"VELM_ABSENT", std::nullopt}});
  // An empty value is not the same as an absent variable: this one must be listed with an empty
  // text, while VELM_ABSENT must not be listed.
  const ScopedEnvironment second({{"VELM_PROBE_A", std::string()}});

  const Environment environment = CurrentEnvironment();

  // Gives the index of the name, or the size of the environment when the name is not there.
  const auto position = [&](std::string_view name) {
    return std::ranges::find(environment, name, &Environment::value_type::first) - environment.begin();
  };
  // These must be ASSERT, since the positions serve as subscripts below.
  ASSERT_LT(position("VELM_PROBE_Z"), std::ssize(environment));
  ASSERT_LT(position("VELM_PROBE_A"), std::ssize(environment));
  EXPECT_LT(position("VELM_PROBE_Z"), position("VELM_PROBE_A"));
  EXPECT_EQ(environment[position("VELM_PROBE_Z")].second, "a=b");
  EXPECT_EQ(environment[position("VELM_PROBE_A")].second, "");
  EXPECT_EQ(position("VELM_ABSENT"), std::ssize(environment));
}

}  // namespace
}  // namespace velm::platform
