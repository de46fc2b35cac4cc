// The end-to-end harness itself: if it lies about what a child saw, lets the
// developer's environment through or leaves processes behind, every test
// built on it is wrong in the same way.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/isolated_environment.hpp"
#include "support/processes.hpp"
#include "support/runner.hpp"
#include "support/scoped_environment.hpp"

namespace velm::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Exercises the test support code by running scripted fake tools and small system programs, then
// comparing what they recorded or printed with what the test arranged. A test scripts a fake, runs
// it piped or in a pseudo-terminal, and reads the call log for arguments, environment and process
// ids. Those ids are then checked against the live process table to see what survived. Tests about
// clean-up keep the path or pid outside an inner scope, because the destructor at the end of that
// scope is what they examine.
class HarnessTest : public ::testing::Test {
 protected:
  RunResult RunTool(const std::string& tool, const std::vector<std::string>& args, RunOptions options = {}) {
    if (!options.workingDirectory) {
      // Filled in only when the caller named no directory, so relative file names in a script land
      // in the environment's work folder.
      options.workingDirectory = env_.WorkDir();
    }
    // The full path selects the fake directly, without a search through PATH. The tool must be a
    // bare name: joining an absolute path would discard the bin folder.
    return RunProgram(env_.BinDir() / tool, args, env_.Variables(), options);
  }

  // The single record of `tool`, failing the test when there is not exactly one.
  CallRecord OnlyCall(const std::string& tool) {
    const auto calls = env_.Fakes().Calls(tool);
    // EXPECT is used because an ASSERT cannot return from a function that yields a value.
    EXPECT_EQ(calls.size(), 1U) << "calls of " << tool;
    // After a failed count the test still goes on: an empty record stands in for a missing call,
    // and the first one is taken when there are several.
    return calls.empty() ? CallRecord{} : calls.front();
  }

  IsolatedEnvironment env_;
};

TEST_F(HarnessTest, FakeRecordsArgumentsDirectoryEnvironmentAndProcessIds) {
  // The space in the folder name shows that the path reaches the program in one piece.
  const fs::path project = env_.WorkDir() / "my app";
  fs::create_directories(project);
  env_.Set("VTL_VELM_PORT", "43210");

  const RunResult result = RunTool("yarn", {"run", "dev", "--inspect=9229"}, {.workingDirectory = project});

  EXPECT_EQ(result.exitCode, 0) << result.err;
  const CallRecord call = OnlyCall("yarn");
  EXPECT_EQ(call.tool, "yarn");
  EXPECT_THAT(call.args, ElementsAre("run", "dev", "--inspect=9229"));
  EXPECT_EQ(call.cwd, project.string());
  EXPECT_EQ(call.Env("VTL_VELM_PORT"), "43210");
  EXPECT_EQ(call.Env("HOME"), env_.Home().string());
  EXPECT_GT(call.pid, 0);
  // The test process is the direct parent, so the runner leaves no helper process in between.
  EXPECT_EQ(call.ppid, getpid());
  // The runner starts every program as the leader of a session of its own.
  EXPECT_EQ(call.pgid, call.pid);
  EXPECT_EQ(call.sid, call.pid);
}

TEST_F(HarnessTest, DeveloperEnvironmentDoesNotReachTheProgram) {
  // These are set in the test process itself, so they would show up in the fake if the runner
  // passed on its own environment. The object must stay in scope until the run is over.
  const ScopedEnvironment developer({{"VELM_TOKEN", "developer-token"},
                                     {"VANTILE_SENTRY_DSN", "https://key@crash.example.invalid/1"},
                                     {"CI", "true"}});

  RunTool("node", {"--version"});

  const CallRecord call = OnlyCall("node");
  // nullopt means the variable is absent, while an empty string means it is present without a
  // value, as for the crash report address below.
  EXPECT_EQ(call.Env("VELM_TOKEN"), std::nullopt);
  EXPECT_EQ(call.Env("CI"), std::nullopt);
  EXPECT_EQ(call.Env("VANTILE_SENTRY_DSN"), "");
  // Checking by prefix also covers service variables added later: any with a value must point at
  // the local machine.
  for (const auto& [name, value] : call.env) {
    if (name.starts_with("VANTILE_") && !value.empty()) {
      EXPECT_THAT(value, StartsWith("http://127.0.0.1:")) << name;
    }
  }
  // The colon ensures that the bin folder is the complete first entry and not merely the start of
  // a longer path.
  EXPECT_THAT(call.Env("PATH").value_or(""), StartsWith(env_.BinDir().string() + ":"));
}

TEST_F(HarnessTest, EveryFolderVariablePointsInsideTheRoot) {
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_CACHE_HOME", "TMPDIR"}) {
    // The added slash keeps a sibling out: with a root of /tmp/env1, a home of /tmp/env10/home
    // would otherwise match. A missing variable becomes an empty string and fails by name.
    EXPECT_THAT(env_.Get(name).value_or(""), StartsWith(env_.Root().string() + "/")) << name;
  }
  EXPECT_EQ(env_.UserConfigDir(), fs::path(*env_.Get("XDG_CONFIG_HOME")) / "vantile" / "velm");
  // XDG_CONFIG_DIRS may hold a colon-separated list by its standard; this comparison needs it to
  // hold exactly one folder.
  EXPECT_EQ(env_.SystemConfigDir(), fs::path(*env_.Get("XDG_CONFIG_DIRS")) / "vantile" / "velm");
  EXPECT_EQ(env_.CacheDir(), fs::path(*env_.Get("XDG_CACHE_HOME")) / "vantile" / "velm");
}

TEST(IsolatedEnvironmentTest, FilesRoundTripAndTheRootGoesAway) {
  // Kept outside the block so the path can still be checked once the environment is destroyed.
  fs::path root;
  {
    const IsolatedEnvironment env;
    root = env.Root();
    const fs::path config = env.WriteFile(env.UserConfigDir() / "config.yaml", "channel: staging\n");
    // A relative name is resolved against the work folder, which the read through the full path
    // below confirms.
    env.WriteFile("package.json", "{}");

    EXPECT_EQ(env.ReadFile(config), "channel: staging\n");
    EXPECT_EQ(env.ReadFile(env.WorkDir() / "package.json"), "{}");
    EXPECT_EQ(env.ReadFile("missing.json"), std::nullopt);
  }
  EXPECT_FALSE(fs::exists(root));
}

struct DefaultCase {
  std::string tool;
  std::vector<std::string> args;
  std::string out;
};

TEST_F(HarnessTest, UnscriptedFakesAnswerLikeTheRealTools) {
  // No rules are scripted in this test, so these answers are the fakes' built-in ones.
  const DefaultCase cases[] = {
      {"node", {"--version"}, "v20.11.0\n"},
      {"yarn", {"--version"}, "4.1.0\n"},
      {"git", {"config", "--local", "--get", "remote.origin.url"}, "https://example.invalid/repo.git\n"},
      {"yarn", {"install"}, ""},
  };
  for (const auto& [tool, args, out] : cases) {
    const RunResult result = RunTool(tool, args);
    EXPECT_EQ(result.out, out) << tool << " " << ::testing::PrintToString(args);
    EXPECT_EQ(result.exitCode, 0) << tool << " " << ::testing::PrintToString(args);
  }
}

// The loop unpacks cases by position, and out and err have the same type, so swapping the two
// fields would still compile.
struct ScriptCase {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int exitCode;
};

TEST_F(HarnessTest, FirstMatchingRuleDecides) {
  // Order carries the meaning here. If the prefix rule for "run" came first, it would also take
  // "run build" and answer with exit code 3. The second install rule is there to show that it is
  // not reached.
  env_.Fakes().Script("yarn", {
                                  {.args = {"run", "build"}, .out = "built\n"},
                                  {.args = {"run"}, .prefix = true, .err = "no such script\n", .exitCode = 3},
                                  {.args = {"install"}, .out = "first\n"},
                                  {.args = {"install"}, .out = "second\n"},
                              });
  const ScriptCase cases[] = {
      {{"run", "build"}, "built\n", "", 0},
      {{"run", "build", "--prod"}, "", "no such script\n", 3},  // exact rules take no extra arguments
      {{"run"}, "", "no such script\n", 3},
      {{"install"}, "first\n", "", 0},
      {{"--version"}, "4.1.0\n", "", 0},  // no rule: the default answer
  };
  for (const auto& [args, out, err, exitCode] : cases) {
    const RunResult result = RunTool("yarn", args);
    const std::string label = ::testing::PrintToString(args);
    EXPECT_EQ(result.out, out) << label;
    EXPECT_EQ(result.err, err) << label;
    EXPECT_EQ(result.exitCode, exitCode) << label;
  }
  // Five runs give five records, so a call answered by default is logged just like a scripted one.
  EXPECT_EQ(env_.Fakes().Calls("yarn").size(), std::size(cases));
}

TEST_F(HarnessTest, ScriptedFilesAreWrittenFromTheWorkingDirectory) {
  // The target folder does not exist beforehand, so the fake has to create node_modules as well as
  // the file.
  env_.Fakes().Script("yarn",
                      {{.args = {"install"}, .writeFiles = {{"node_modules/.yarn-state.yml", "state\n"}}}});

  EXPECT_EQ(RunTool("yarn", {"install"}).exitCode, 0);

  EXPECT_EQ(env_.ReadFile("node_modules/.yarn-state.yml"), "state\n");
}

struct GrandchildCase {
  const char* verb;
  // Also decides the process group: a grandchild in the script's session is expected to share its
  // group, one in another session is not.
  bool otherSession;
  bool leadsItsSession;  // a daemon's second fork leaves it no session leader
};

TEST(IsolatedEnvironmentTest, ScriptedGrandchildIsRecordedAliveAndKilledWithTheEnvironment) {
  const GrandchildCase cases[] = {{"spawn", false, false}, {"escape", true, true}, {"daemon", true, false}};
  // Collected outside the block, since the pids are checked again after the environment has gone.
  std::vector<pid_t> grandchildren;
  {
    IsolatedEnvironment env;
    env.Fakes().Script("node", {{.args = {"spawn"}, .grandchild = Grandchild::SameSession},
                                {.args = {"escape"}, .grandchild = Grandchild::NewSession},
                                {.args = {"daemon"}, .grandchild = Grandchild::Orphan}});
    for (const auto& [verb, otherSession, leadsItsSession] : cases) {
      const RunResult result = RunProgram(env.BinDir() / "node", {verb}, env.Variables());
      ASSERT_EQ(result.exitCode, 0) << result.err;
      // Runs follow one another, so the last record belongs to the run that just ended.
      const CallRecord call = env.Fakes().Calls().back();
      ASSERT_GT(call.grandchildPid, 0) << verb;
      EXPECT_TRUE(IsAlive(call.grandchildPid)) << verb;
      // The script has already ended, so its session comes from the record, while the grandchild's
      // is asked from the system. For "daemon" the session differs from the script's but is not
      // led by the grandchild, giving true and false.
      EXPECT_EQ(getsid(call.grandchildPid) != call.sid, otherSession) << verb;
      EXPECT_EQ(getsid(call.grandchildPid) == call.grandchildPid, leadsItsSession) << verb;
      EXPECT_EQ(getpgid(call.grandchildPid) == call.pgid, !otherSession) << verb;
      grandchildren.push_back(call.grandchildPid);
    }
  }
  for (const pid_t pid : grandchildren) {
    // Polling allows for the moment between the kill and the process disappearing from the table.
    EXPECT_TRUE(PollUntil([pid] { return !IsAlive(pid); })) << pid << " outlived its environment";
  }
}

TEST_F(HarnessTest, OverrunningProgramIsKilledWithItsWholeTreeAndFailsTheTest) {
  env_.Fakes().Script(
      "yarn",
      {{.args = {"run", "dev"}, .out = "starting\n", .forever = true, .grandchild = Grandchild::NewSession}});
  RunResult result;

  // The macro absorbs the failure the runner reports and itself fails unless exactly one arrives
  // containing "was killed". The result is declared outside because the assignment happens inside
  // the macro's own block.
  EXPECT_NONFATAL_FAILURE(
      result = RunTool("yarn", {"run", "dev"}, {.timeLimit = std::chrono::milliseconds(500)}), "was killed");

  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.signal, SIGKILL);
  // Output written before the kill is kept.
  EXPECT_EQ(result.out, "starting\n");
  const CallRecord call = OnlyCall("yarn");
  // This grandchild has a session of its own, so a kill sent just to the program's process group
  // would miss it.
  EXPECT_TRUE(PollUntil([&] { return !IsAlive(call.grandchildPid); })) << "the grandchild escaped the kill";
}

TEST_F(HarnessTest, StandardInputIsTheGivenTextOrEmpty) {
  // Larger than a Linux pipe's default 64 KiB buffer: a runner that wrote all input before reading
  // any output would block forever, with cat stuck on its own full output.
  const std::string large(200000, 'x');
  for (const std::optional<std::string>& text :
       {std::optional<std::string>("one\ntwo\n"), std::optional<std::string>(large),
        std::optional<std::string>()}) {
    const RunResult result = RunProgram("/bin/cat", {}, env_.Variables(), {.stdinText = text});
    EXPECT_EQ(result.exitCode, 0);
    // Comparing sizes as well gives a short message when the large text comes back cut off.
    EXPECT_EQ(result.out.size(), text.value_or("").size());
    EXPECT_EQ(result.out, text.value_or(""));
  }
}

// A test process running under a shell that ignores SIGINT, or code that
// blocks signals for its own waiting thread, must not pass that on: the
// program would then survive the very signals the tests send it.
TEST_F(HarnessTest, ProgramStartsWithDefaultSignalHandling) {
  // Blocked and ignored signals both survive exec, unlike handlers, so the test sets up one of
  // each: SIGTERM blocked in this thread and SIGINT ignored in the whole process.
  sigset_t blockTerm;
  sigset_t previousMask;
  sigemptyset(&blockTerm);
  sigaddset(&blockTerm, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blockTerm, &previousMask);
  struct sigaction ignore {};
  struct sigaction previousInt {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &previousInt);

  RunTool("node", {"--version"});

  // Both settings are put back before any check, so the rest of the test process runs with its
  // former signal handling.
  sigaction(SIGINT, &previousInt, nullptr);
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  const CallRecord call = OnlyCall("node");
  EXPECT_THAT(call.blockedSignals, IsEmpty());
  EXPECT_THAT(call.ignoredSignals, IsEmpty());
}

TEST_F(HarnessTest, TerminalHasTheRequestedSize) {
  PtySession session("/bin/stty", {"size"}, env_.Variables(), {.columns = 100, .rows = 30});

  // stty prints rows before columns, the reverse of the order in the options.
  EXPECT_TRUE(session.ExpectOutput("30 100"));
  EXPECT_EQ(session.Wait(), 0);
}

struct InterruptCase {
  const char* name;
  // A plain function pointer is enough because the lambdas capture nothing.
  void (*interrupt)(PtySession&);
  int signal;
};

TEST_F(HarnessTest, TerminalEchoesTypingAndDeliversInterruptsToTheProgram) {
  const InterruptCase cases[] = {
      {"Ctrl+C", [](PtySession& session) { session.SendControlC(); }, SIGINT},
      {"SIGTERM", [](PtySession& session) { session.SendSignal(SIGTERM); }, SIGTERM},
  };
  for (const auto& [name, interrupt, signal] : cases) {
    // Each case needs its own session, since the interrupt ends cat.
    PtySession session("/bin/cat", {}, env_.Variables());
    session.Send("hello\n");
    // The terminal echoes the line, then cat writes it back.
    ASSERT_TRUE(session.ExpectOutput("hello\r\nhello\r\n")) << name;

    interrupt(session);

    // A program ended by a signal is reported as shells do it, 128 plus the number: 130 for SIGINT
    // and 143 for SIGTERM.
    EXPECT_EQ(session.Wait(), 128 + signal) << name;
  }
}

TEST_F(HarnessTest, ExpectOutputMatchesInOrderAndReportsWhatItSaw) {
  env_.Fakes().Script("node", {{.args = {"prompts"}, .out = "Name: \nName: \nDone\n"}});
  PtySession session(env_.BinDir() / "node", {"prompts"}, env_.Variables());

  EXPECT_TRUE(session.ExpectOutput("Name:"));
  // Each match continues after the previous one, so this needs the second "Name:" and cannot be
  // met by the first.
  EXPECT_TRUE(session.ExpectOutput("Name:"));
  EXPECT_TRUE(session.ExpectOutput("Done"));
  // Both prompts have been consumed by now, so the wait is bound to run out; the short limit keeps
  // the test quick.
  const auto third = session.ExpectOutput("Name:", std::chrono::milliseconds(100));
  EXPECT_FALSE(third);
  EXPECT_THAT(third.message(), ::testing::HasSubstr("did not appear"));
  EXPECT_EQ(session.Wait(), 0);
  EXPECT_THAT(session.Output(), ::testing::HasSubstr("Done\r\n"));
}

TEST_F(HarnessTest, EndingTheSessionKillsWhatTheProgramStarted) {
  env_.Fakes().Script(
      "node",
      {{.args = {"serve"}, .out = "listening\n", .forever = true, .grandchild = Grandchild::SameSession}});
  pid_t grandchild = 0;
  {
    PtySession session(env_.BinDir() / "node", {"serve"}, env_.Variables());
    // Waiting for the output ensures that the fake has started before its log is read.
    ASSERT_TRUE(session.ExpectOutput("listening"));
    grandchild = OnlyCall("node").grandchildPid;
    // Without this check, a grandchild that had died early would make the final check pass for the
    // wrong reason.
    ASSERT_TRUE(IsAlive(grandchild));
  }
  EXPECT_TRUE(PollUntil([grandchild] { return !IsAlive(grandchild); }));
}

TEST(ProcessHelpersTest, ZombieCountsAsEnded) {
  const pid_t child = fork();
  if (child == 0) {
    // _exit skips the exit handlers and buffered output the child copied from the test process.
    _exit(0);
  }
  ASSERT_GT(child, 0);
  EXPECT_TRUE(IsAlive(getpid()));

  // Not reaped yet: the process table still lists it, as a zombie.
  EXPECT_TRUE(PollUntil([child] { return !IsAlive(child); }));

  // Getting the child's pid back proves it had not been reaped earlier, so the poll above really
  // did look at a zombie.
  EXPECT_EQ(waitpid(child, nullptr, 0), child);
}

// The built program itself, piped and on a terminal; passes once the command
// tree answers --version.
TEST(VelmBinaryTest, VersionPrintsALineAndSucceeds) {
  const IsolatedEnvironment env;

  const RunResult piped = RunVelm({"--version"}, env);
  EXPECT_EQ(piped.exitCode, 0) << piped.err;
  // Takes the first line, or the whole output when it has no newline.
  EXPECT_FALSE(piped.out.substr(0, piped.out.find('\n')).empty()) << piped.out;

  const auto session = StartVelmInPty({"--version"}, env);
  EXPECT_EQ(session->Wait(), 0) << session->Output();
  // The terminal turns a newline into a carriage return and a newline, so a piped "v1.0.0\n" has
  // to appear as "v1.0.0\r\n".
  EXPECT_THAT(session->Output(), ::testing::HasSubstr(piped.out.substr(0, piped.out.find('\n')) + "\r\n"));
}

}  // namespace
}  // namespace velm::testing
