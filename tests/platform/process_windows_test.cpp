/*
 * Checks how children are started, captured and ended on Windows, from the quoting of arguments to
 * the kill of a whole tree. The child is mostly this test program itself: Role prepares a spec for
 * it, and the variable VELM_TEST_CHILD tells the new process which part to play. Tests that end
 * processes open a handle while the process runs and ask that handle afterwards.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/windows_children.hpp"
#include "support/windows_scoped.hpp"

namespace velm::platform {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

using testing::Handle;
using testing::OpenForWaiting;
using testing::Program;
using testing::ReadLine;
using testing::Role;
using testing::Self;

// Stops at end-of-file and also on a read error, which just cuts the text short. It returns only
// when no process holds the write end open any more.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  int got = 0;
  while ((got = ::_read(fd, buffer, sizeof(buffer))) > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

TEST(WindowsProcessTest, ArgumentsReachTheChildAsGiven) {
  // A Windows command line is one string that the child splits again, so each argument tries a
  // rule of that splitting. A backslash escapes only before a quote: the argument ending in "ace\"
  // needs quotes for its spaces, and its last backslash must be doubled or it would swallow the
  // closing quote.
  const std::vector<std::string> args{"plain",
                                      "two words",
                                      "",
                                      "quote\"inside",
                                      "back\\slash",
                                      "trailing\\",
                                      "trailing sp ace\\",
                                      "\\\\\"",
                                      "\xc3\xbcnic\xc3\xb6"
                                      "de"};
  const Result<Captured> run = RunCaptured(Role("args", args));
  ASSERT_TRUE(run) << run.error().Text();
  std::string expected;
  for (const std::string& arg : args) {
    expected += arg + "\n";
  }
  EXPECT_EQ(run->out, expected);
  EXPECT_TRUE(run->status.Success());
}

// What a package manager installs as its command on Windows: a batch file
// that hands its arguments to a program.
platform::ChildSpec ThroughBatchFile(const testing::TempFolder& folder, std::vector<std::string> args) {
  const fs::path script = folder.Path() / "tool.cmd";
  // The @ keeps cmd from echoing the line, and %* passes the arguments on as written, so the
  // output shows what survived both cmd and the child's own splitting.
  std::ofstream(script) << "@\"" << Self() << "\" %*\r\n";
  platform::ChildSpec spec = Role("args", std::move(args));
  // Only the program is replaced; the environment that Role prepared passes through the batch file
  // to the test program.
  spec.program = script.string();
  return spec;
}

TEST(WindowsProcessTest, ABatchFileGetsItsArgumentsAsGivenAndRunsNothingElse) {
  const testing::TempFolder folder;
  // Each argument but two holds a character that cmd can act on. Unquoted, a&b would run b as a
  // second command, and x|y>z would pipe into y and send its output to a file. The text !bang!
  // would change only under delayed expansion.
  const std::vector<std::string> args{"a&b", "x|y>z", "two words", "(paren)^", "trailing\\", "!bang!"};
  const Result<Captured> run = RunCaptured(ThroughBatchFile(folder, args));
  ASSERT_TRUE(run) << run.error().Text();
  std::string expected;
  for (const std::string& arg : args) {
    expected += arg + "\n";
  }
  EXPECT_EQ(run->out, expected);
  EXPECT_FALSE(fs::exists(folder.Path() / "z"));
}

TEST(WindowsProcessTest, ABatchFileIsRefusedWhatNoQuotingKeepsLiteral) {
  const testing::TempFolder folder;
  // Quotes do not protect these in cmd: a quote inside the argument can end the quoted part and
  // free the &, %PATH% is expanded even between quotes, and a line break ends the command. The
  // start must fail rather than pass on something altered.
  for (const std::string argument : {"quote\"&echo injected", "%PATH%", "line\nbreak"}) {
    const Result<Captured> run = RunCaptured(ThroughBatchFile(folder, {argument}));
    ASSERT_FALSE(run) << argument;
    EXPECT_THAT(run.error().Text(), HasSubstr("is a batch file, which cannot safely be given")) << argument;
  }
}

TEST(WindowsProcessTest, TheExitCodeIsTheChilds) {
  const Result<Captured> run = RunCaptured(Role("exit7"));
  ASSERT_TRUE(run) << run.error().Text();
  EXPECT_EQ(run->status.code, 7);
  EXPECT_FALSE(run->status.signaled);
  EXPECT_EQ(DescribeExit(run->status), "exit status 7");
}

TEST(WindowsProcessTest, AnExplicitEnvironmentIsTheChildsWholeEnvironment) {
  const testing::ScopedVariable absent(L"VELM_TEST_ABSENT", L"inherited");
  ChildSpec spec = Role("env");
  // Removed from the spec but still set in this process, so the child could see it only if the two
  // environments were mixed. The dereference relies on Role having filled in an environment.
  std::erase_if(*spec.environment, [](const auto& entry) { return entry.first == "VELM_TEST_ABSENT"; });
  // The literal is split because the letters d and e are hex digits and would otherwise be read as
  // part of the escape before them.
  spec.environment->emplace_back("VELM_TEST_VALUE",
                                 "\xc3\xbcnic\xc3\xb6"
                                 "de");
  const Result<Captured> run = RunCaptured(spec);
  ASSERT_TRUE(run) << run.error().Text();
  // The env role prints VELM_TEST_VALUE, a bar and VELM_TEST_ABSENT, so nothing may follow the bar
  // here.
  EXPECT_EQ(run->out,
            "\xc3\xbcnic\xc3\xb6"
            "de|");
}

TEST(WindowsProcessTest, TheParentsEnvironmentIsInheritedWhenNoneIsGiven) {
  const testing::ScopedVariable absent(L"VELM_TEST_ABSENT", L"inherited");
  // Role would supply an explicit environment, so the part to play is set in this process and
  // reaches the child by inheritance alone.
  const testing::ScopedVariable role(L"VELM_TEST_CHILD", L"env");
  const Result<Captured> run = RunCaptured(Program(Self()));
  ASSERT_TRUE(run) << run.error().Text();
  EXPECT_EQ(run->out, "|inherited");
}

TEST(WindowsProcessTest, TheChildRunsInTheWorkingFolderGiven) {
  const testing::TempFolder folder;
  ChildSpec spec = Role("cwd");
  spec.workingDirectory = folder.Path();
  const Result<Captured> run = RunCaptured(spec);
  ASSERT_TRUE(run) << run.error().Text();
  // Compares the folders rather than their texts, since Windows can spell one path in several
  // ways, such as with short names.
  EXPECT_TRUE(fs::equivalent(fs::path(run->out), folder.Path())) << run->out;
}

TEST(WindowsProcessTest, PipedStreamsCarryWhatIsWrittenUntilStdinCloses) {
  ChildSpec spec = Role("cat");
  spec.in = Stdio::Pipe;
  spec.out = Stdio::Pipe;
  Result<Child> child = StartChild(spec);
  ASSERT_TRUE(child) << child.error().Text();
  ASSERT_EQ(::_write(child->StdinFd(), "hello", 5), 5);
  // The cat role reads until its input ends; without this close it would keep its output open and
  // ReadAll would not return.
  child->CloseStdin();
  EXPECT_EQ(ReadAll(child->StdoutFd()), "hello");
  const Result<ExitStatus> status = child->Wait();
  ASSERT_TRUE(status) << status.error().Text();
  EXPECT_TRUE(status->Success());
}

TEST(WindowsProcessTest, ANullStdinReadsNothing) {
  ChildSpec spec = Role("cat");
  spec.in = Stdio::Null;
  const Result<Captured> run = RunCaptured(spec);
  ASSERT_TRUE(run) << run.error().Text();
  EXPECT_EQ(run->out, "");
  EXPECT_TRUE(run->status.Success());
}

TEST(WindowsProcessTest, KillProcessTreeEndsAGrandchildThatCannotLeaveTheJob) {
  ChildSpec spec = Role("tree");
  spec.out = Stdio::Pipe;
  spec.ownProcessGroup = true;
  Result<Child> child = StartChild(spec);
  ASSERT_TRUE(child) << child.error().Text();
  const std::string line = ReadLine(child->StdoutFd());
  const DWORD grandchildPid = std::stoul(line);
  // The line holds the pid, which stoul reads, and then a number that is 0 when the grandchild
  // failed to leave the job.
  EXPECT_THAT(line, ::testing::EndsWith(" 0")) << "the grandchild broke away from the job";
  // Opened before the kill: the handle keeps referring to this process after its end, whereas a
  // pid can be given to another.
  const Handle grandchild = OpenForWaiting(grandchildPid);
  ASSERT_NE(grandchild, nullptr);

  const Status killed = KillProcessTree(child->Pid());
  ASSERT_TRUE(killed) << killed.error().Text();
  // Asked without waiting, so KillProcessTree may return only after the grandchild has ended.
  EXPECT_EQ(::WaitForSingleObject(grandchild.get(), 0), WAIT_OBJECT_0);
  const Result<ExitStatus> status = child->Wait();
  ASSERT_TRUE(status) << status.error().Text();
  // There is no signal to report here; 1 is the exit code that the kill leaves behind.
  EXPECT_EQ(status->code, 1);
}

TEST(WindowsProcessTest, AChildDroppedWhileRunningCanStillBeEnded) {
  pid_t pid = -1;
  {
    Result<Child> child = StartChild(Role("sleep"));
    ASSERT_TRUE(child) << child.error().Text();
    pid = child->Pid();
  }
  const Handle process = OpenForWaiting(static_cast<DWORD>(pid));
  ASSERT_NE(process, nullptr);
  // WAIT_TIMEOUT means the process still runs, so dropping its Child did not end it.
  EXPECT_EQ(::WaitForSingleObject(process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  const Status killed = KillProcessTree(pid);
  ASSERT_TRUE(killed) << killed.error().Text();
  EXPECT_EQ(::WaitForSingleObject(process.get(), 0), WAIT_OBJECT_0);
}

TEST(WindowsProcessTest, WaitForSaysTheChildStillRuns) {
  Result<Child> child = StartChild(Role("sleep"));
  ASSERT_TRUE(child) << child.error().Text();
  const Result<ExitStatus> status = child->WaitFor(std::chrono::milliseconds(0));
  EXPECT_FALSE(status);
  // Ended by hand, or the Wait below would last as long as the child sleeps.
  ASSERT_TRUE(KillProcessTree(child->Pid()));
  EXPECT_TRUE(child->Wait());
}

TEST(WindowsProcessTest, ACapturedRunPastItsLimitEndsAsTimedOut) {
  // A limit of zero is over at once, so the test need not guess how long a start takes.
  const Result<Captured> run = RunCaptured(Role("tree"), std::chrono::milliseconds(0));
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().Is(TimedOut)) << run.error().Text();
}

TEST(WindowsProcessTest, AProgramNotOnPathIsAnError) {
  const Result<Child> child = StartChild(Program("velm-no-such-program"));
  ASSERT_FALSE(child);
  EXPECT_THAT(child.error().Text(), HasSubstr("executable file not found"));
}

TEST(WindowsProcessTest, AMissingWorkingFolderIsNamed) {
  const testing::TempFolder folder;
  ChildSpec spec = Role("cwd");
  spec.workingDirectory = folder.Path() / "missing";
  const Result<Child> child = StartChild(spec);
  ASSERT_FALSE(child);
  EXPECT_THAT(child.error().Text(), HasSubstr("chdir"));
}

TEST(WindowsProcessTest, FindOnPathTriesTheProgramExtensionsInAbsoluteFoldersOnly) {
  const testing::TempFolder folder;
  // The file is only looked up and not run, so its content does not matter.
  std::ofstream(folder.Path() / "velm-tool.exe") << "MZ";
  // Fixed so that the result does not hang on the machine's own list: velm-tool is not there as
  // .COM but is as .EXE.
  const testing::ScopedVariable extensions(L"PATHEXT", L".COM;.EXE");
  {
    const testing::ScopedVariable path(L"PATH", L"relative;" + folder.Path().wstring());
    const std::optional<fs::path> found = FindOnPath("velm-tool");
    ASSERT_TRUE(found);
    EXPECT_TRUE(fs::equivalent(*found, folder.Path() / "velm-tool.exe"));
  }
  const fs::path before = fs::current_path();
  fs::current_path(folder.Path());
  // The current folder now holds velm-tool.exe, so a search that honoured the relative entry would
  // find it.
  const testing::ScopedVariable path(L"PATH", L".");
  EXPECT_FALSE(FindOnPath("velm-tool"));
  fs::current_path(before);
}

TEST(WindowsProcessTest, CurrentEnvironmentHoldsTheProcessesVariables) {
  const testing::ScopedVariable variable(L"VELM_TEST_VALUE", L"\u00fcnic\u00f6de");
  const Environment environment = CurrentEnvironment();
  EXPECT_THAT(environment, ::testing::Contains(std::pair<std::string, std::string>("VELM_TEST_VALUE",
                                                                                   "\xc3\xbcnic\xc3\xb6"
                                                                                   "de")));
  // Windows keeps hidden entries such as =C: for the current folder of a drive. Split at the first
  // equals sign they would have an empty name, so they must not be listed.
  for (const auto& [name, value] : environment) {
    EXPECT_FALSE(name.empty());
  }
}

}  // namespace
}  // namespace velm::platform
