#pragma once
// Child processes: start, wait, end with their whole tree.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

namespace velm::platform {

// What a child's standard stream is connected to.
enum class Stdio {
  Inherit,  // the parent's stream
  Pipe,     // a pipe whose other end the parent reads (or writes, for stdin)
  Null,     // /dev/null
};

// A whole environment, "NAME=value" entries as name and value, in the order a
// child gets them.
using Environment = std::vector<std::pair<std::string, std::string>>;

struct ChildSpec {
  std::string program;  // looked up on PATH unless it contains a slash
  std::vector<std::string> args;
  std::optional<std::filesystem::path> workingDirectory;
  // Empty: the parent's environment. Otherwise the child's whole environment.
  std::optional<Environment> environment;
  Stdio in = Stdio::Inherit;
  Stdio out = Stdio::Inherit;
  Stdio err = Stdio::Inherit;
  // A group of its own, so that the terminal's Ctrl+C reaches velm, not the
  // child. Except for a child that reads velm's terminal while velm is in its
  // foreground: the terminal lets only the foreground group read, so that
  // child stays in velm's group and gets the Ctrl+C too; what it leaves
  // behind when it dies of it is velm's to end (AdoptOrphans).
  bool ownProcessGroup = false;
};

struct ExitStatus {
  int code = 0;  // exit code, or 128 + signal when killed
  bool signaled = false;
  [[nodiscard]] bool Success() const { return code == 0 && !signaled; }
};

// How a child ended, in the words of a shell: "exit status 1", "signal: killed".
std::string DescribeExit(const ExitStatus& status);

// One running (or finished) child. Owns the pipe descriptors; a child that is
// still running when its owner goes away is reaped by a detached thread once it
// ends, so it never stays a zombie and the owner never blocks on it.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();

  [[nodiscard]] pid_t Pid() const { return pid_; }
  // Read ends of piped stdout/stderr and write end of piped stdin; -1 when not piped.
  [[nodiscard]] int StdoutFd() const { return stdoutFd_.Get(); }
  [[nodiscard]] int StderrFd() const { return stderrFd_.Get(); }
  [[nodiscard]] int StdinFd() const { return stdinFd_.Get(); }
  void CloseStdin();

  // Blocks until the child ends.
  Result<ExitStatus> Wait();
  // Waits at most `limit`; an error when the child is still running then.
  Result<ExitStatus> WaitFor(std::chrono::milliseconds limit);

 private:
  friend Result<Child> StartChild(const ChildSpec& spec);
  void Release();
  pid_t pid_ = -1;
  UniqueFd stdoutFd_;
  UniqueFd stderrFd_;
  UniqueFd stdinFd_;
  std::optional<ExitStatus> status_;
};

// Fails once EndDescendants has begun: velm is on its way out, and a child
// started then would outlive it.
Result<Child> StartChild(const ChildSpec& spec);

// Forcibly ends `pid`, the process group it leads, and every descendant of
// it, including those that left its process group or session (found through
// /proc). Succeeds when nothing of the tree is left running.
Status KillProcessTree(pid_t pid);

// Makes velm the parent of whatever its descendants leave behind when their
// own parent ends first (a subreaper), whatever session or group they moved
// to, so that nothing velm started can slip out of its reach; and collects
// those adopted processes as they end, so that no zombie piles up during a
// long run, leaving the exit status of each child velm started to whoever
// waits for it. Call once, before any child starts.
void AdoptOrphans();

// Ends everything velm started, for the last moments of a run: the process
// groups of `childrenFirst` in their order, then every descendant left,
// adopted ones included. Each is asked to terminate, and what still runs
// after a short grace is killed. Waits until none runs and collects what velm
// adopted. From the first moment of the call, no child starts any more.
Status EndDescendants(std::span<const pid_t> childrenFirst);

// What is kept of each captured stream: more than any answer velm asks a
// program for. A program that prints without end is still read to its end,
// so it never blocks, but what goes past this is dropped.
inline constexpr std::size_t kMaxCapturedBytes = 64 * 1024;

// Output of a short-lived program: its standard output (and standard error,
// when asked for), each cut at kMaxCapturedBytes, and exit status.
struct Captured {
  std::string out;
  std::string err;
  ExitStatus status;
};
// Runs a program to its end with standard output captured and standard error
// discarded, or captured too when `spec.err` is Pipe. A piped standard input is
// closed at once, so the program reads end-of-file. With a limit, a program
// still running then is killed with its tree and the result is an error whose
// cause is TimedOut.
Result<Captured> RunCaptured(const ChildSpec& spec,
                             std::optional<std::chrono::milliseconds> limit = std::nullopt);

// RunCaptured in two steps: the program starts in the calling thread, and
// Finish, on any thread, collects what RunCaptured gives. The limit counts
// from the start.
class CapturedRun {
 public:
  Result<Captured> Finish();

 private:
  friend Result<CapturedRun> StartCaptured(const ChildSpec& spec,
                                           std::optional<std::chrono::milliseconds> limit);
  CapturedRun(Child child, std::string program, std::optional<std::chrono::steady_clock::time_point> deadline)
      : child_(std::move(child)), program_(std::move(program)), deadline_(deadline) {}

  Child child_;
  std::string program_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};
Result<CapturedRun> StartCaptured(const ChildSpec& spec,
                                  std::optional<std::chrono::milliseconds> limit = std::nullopt);

// The full path of `program` on PATH, if there is one. Relative PATH entries
// are skipped: they would run whatever the current folder holds.
std::optional<std::filesystem::path> FindOnPath(const std::string& program);

// This process's environment in its own order, as a starting point for a
// child's explicit one.
Environment CurrentEnvironment();

}  // namespace velm::platform
