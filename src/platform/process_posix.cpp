#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/detached_thread.hpp"
#include "platform/process.hpp"
#include "platform/process_detail.hpp"
#include "platform/started_children.hpp"
#include "platform/unique_fd.hpp"

namespace velm::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

Error ErrnoError(const std::string& what) {
  return Error::FromErrno(what, errno);
}

// The child's standard descriptors are 0-2; keeping every descriptor the child
// must move above them means one dup2 never overwrites another it still needs.
Result<UniqueFd> AboveStdio(UniqueFd fd) {
  if (fd.Get() > STDERR_FILENO) {
    return fd;
  }
  UniqueFd moved(fcntl(fd.Get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  if (!moved.Valid()) {
    return Fail(ErrnoError("duplicating a descriptor"));
  }
  return moved;
}

struct Pipe {
  UniqueFd readEnd;
  UniqueFd writeEnd;
};

// Both ends close on exec, so no other child started meanwhile keeps this
// pipe open (a stdin that never sees end-of-file, an output that never ends).
Result<Pipe> MakePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return Fail(ErrnoError("creating a pipe"));
  }
  UniqueFd readRaw(fds[0]);
  UniqueFd writeRaw(fds[1]);
  auto readEnd = AboveStdio(std::move(readRaw));
  auto writeEnd = AboveStdio(std::move(writeRaw));
  if (!readEnd || !writeEnd) {
    return Fail(readEnd ? writeEnd.error() : readEnd.error());
  }
  return Pipe{std::move(*readEnd), std::move(*writeEnd)};
}

// One standard stream of a child: the descriptor the child gets (invalid:
// inherit the parent's) and the end the parent keeps (valid only when piped).
struct StreamEnds {
  UniqueFd child;
  UniqueFd parent;
};

Result<StreamEnds> PrepareStream(Stdio how, bool childWrites) {
  switch (how) {
    case Stdio::Inherit:
      return StreamEnds{};
    case Stdio::Null: {
      UniqueFd null(open("/dev/null", (childWrites ? O_WRONLY : O_RDONLY) | O_CLOEXEC));
      if (!null.Valid()) {
        return Fail(ErrnoError("opening /dev/null"));
      }
      auto above = AboveStdio(std::move(null));
      if (!above) {
        return Fail(above.error());
      }
      return StreamEnds{std::move(*above), {}};
    }
    case Stdio::Pipe: {
      auto pipe = MakePipe();
      if (!pipe) {
        return Fail(pipe.error());
      }
      if (childWrites) {
        return StreamEnds{std::move(pipe->writeEnd), std::move(pipe->readEnd)};
      }
      return StreamEnds{std::move(pipe->readEnd), std::move(pipe->writeEnd)};
    }
  }
  return StreamEnds{};
}

struct StdioEnds {
  StreamEnds in;
  StreamEnds out;
  StreamEnds err;
};

Result<StdioEnds> PrepareStdio(const ChildSpec& spec) {
  auto in = PrepareStream(spec.in, false);
  if (!in) {
    return Fail(in.error());
  }
  auto out = PrepareStream(spec.out, true);
  if (!out) {
    return Fail(out.error());
  }
  auto err = PrepareStream(spec.err, true);
  if (!err) {
    return Fail(err.error());
  }
  return StdioEnds{std::move(*in), std::move(*out), std::move(*err)};
}

// Everything the child needs, built before it starts.
struct ExecPlan {
  std::string path;
  std::vector<std::string> argStorage;
  std::vector<std::string> envStorage;
  std::vector<char*> argv;
  std::vector<char*> envp;
  char** environment = environ;
  std::string workingDirectory;  // empty: the parent's
  bool ownProcessGroup = false;
  std::array<int, 3> stdio{-1, -1, -1};  // -1: the parent's
};

std::vector<char*> PointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& text : strings) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// Whether the child would read the terminal that velm holds in the
// foreground. Only the foreground process group may read a terminal; a child
// in a group of its own would be stopped at its first read.
bool ReadsForegroundTerminal(const ChildSpec& spec) {
  return spec.in == Stdio::Inherit && isatty(STDIN_FILENO) == 1 && tcgetpgrp(STDIN_FILENO) == getpgrp();
}

ExecPlan MakePlan(const ChildSpec& spec, const fs::path& path, std::array<int, 3> stdio) {
  ExecPlan plan;
  plan.path = path.string();
  plan.argStorage.push_back(spec.program);
  plan.argStorage.insert(plan.argStorage.end(), spec.args.begin(), spec.args.end());
  plan.argv = PointersTo(plan.argStorage);
  if (spec.environment) {
    for (const auto& [name, value] : *spec.environment) {
      plan.envStorage.push_back(name + "=" + value);
    }
    plan.envp = PointersTo(plan.envStorage);
    plan.environment = plan.envp.data();
  }
  if (spec.workingDirectory) {
    plan.workingDirectory = spec.workingDirectory->string();
  }
  plan.ownProcessGroup = spec.ownProcessGroup && !ReadsForegroundTerminal(spec);
  plan.stdio = stdio;
  return plan;
}

// The child's setup, carried out by posix_spawn between its start and exec.
// The C library starts the child without copying velm's address space (vfork
// semantics): with several threads and libraries mapped, copying it was most
// of what starting a tool cost.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  SpawnSetup(SpawnSetup&&) = delete;
  SpawnSetup& operator=(SpawnSetup&&) = delete;

  // 0, or the error number of the step that could not be recorded.
  int Describe(const ExecPlan& plan) {
    int failed = DescribeSignalsAndGroup(plan.ownProcessGroup);
    for (int target = STDIN_FILENO; target <= STDERR_FILENO && failed == 0; ++target) {
      const int source = plan.stdio[static_cast<std::size_t>(target)];
      if (source >= 0) {
        failed = posix_spawn_file_actions_adddup2(&actions_, source, target);
      }
    }
    // Descriptors other libraries opened without close-on-exec (sockets,
    // files) must not leak into the developer's tools.
    if (failed == 0) {
      failed = posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    }
    if (failed == 0 && !plan.workingDirectory.empty()) {
      failed = posix_spawn_file_actions_addchdir_np(&actions_, plan.workingDirectory.c_str());
    }
    return failed;
  }

  int Spawn(pid_t& pid, const ExecPlan& plan) const {
    return posix_spawn(&pid, plan.path.c_str(), &actions_, &attributes_, plan.argv.data(), plan.environment);
  }

 private:
  // Signal mask and ignored signals survive exec. velm blocks its stop
  // signals for the waiting thread; a child must get Ctrl+C and kill like any
  // program.
  int DescribeSignalsAndGroup(bool ownProcessGroup) {
    sigset_t every;
    sigfillset(&every);
    sigset_t none;
    sigemptyset(&none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (ownProcessGroup) {
      flags |= POSIX_SPAWN_SETPGROUP;  // group 0: a new group led by the child
    }
    int failed = posix_spawnattr_setsigdefault(&attributes_, &every);
    if (failed == 0) {
      failed = posix_spawnattr_setsigmask(&attributes_, &none);
    }
    if (failed == 0) {
      failed = posix_spawnattr_setflags(&attributes_, flags);
    }
    return failed;
  }

  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
};

bool IsEnterableFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// posix_spawn reports one error number for every step; a working directory
// that cannot be entered names the step that failed.
Error DescribeStartFailure(int error, const ExecPlan& plan, const std::string& program) {
  const std::string prefix = "starting " + program + ": ";
  if (!plan.workingDirectory.empty() && !IsEnterableFolder(plan.workingDirectory)) {
    return Error::FromErrno(prefix + "chdir " + plan.workingDirectory, error);
  }
  return Error::FromErrno(prefix + "exec " + plan.path, error);
}

Result<fs::path> ResolveProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    return fs::path(program);
  }
  if (auto found = FindOnPath(program)) {
    return *found;
  }
  return Fail("exec: \"" + program + "\": executable file not found in $PATH");
}

ExitStatus FromWaitStatus(int raw) {
  if (WIFSIGNALED(raw)) {
    return {.code = 128 + WTERMSIG(raw), .signaled = true};
  }
  return {.code = WEXITSTATUS(raw), .signaled = false};
}

// Nothing while the child is still running.
Result<std::optional<ExitStatus>> ReapIfEnded(pid_t pid, int flags) {
  int raw = 0;
  pid_t reaped = 0;
  do {
    reaped = waitpid(pid, &raw, flags);
  } while (reaped < 0 && errno == EINTR);
  if (reaped < 0) {
    const Error failure = ErrnoError("waiting for process " + std::to_string(pid));
    detail::StartedChildren::Instance().Forget(pid);  // no status left to collect
    return Fail(failure);
  }
  if (reaped == 0) {
    return std::nullopt;
  }
  detail::StartedChildren::Instance().Forget(pid);
  return FromWaitStatus(raw);
}

int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, std::numeric_limits<int>::max()));
}

// Through syscall: the C library's own wrapper is not declared for C++ in
// every version still in use.
UniqueFd OpenExitNotice(pid_t pid) {
  return UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
}

// A pidfd turns readable when the process ends; without one (older kernels)
// the caller simply checks again a little later.
void SleepUntilExitOr(const UniqueFd& exitNotice, Clock::time_point deadline) {
  const int left = MillisecondsUntil(deadline);
  if (exitNotice.Valid()) {
    pollfd watched{exitNotice.Get(), POLLIN, 0};
    poll(&watched, 1, left);
    return;
  }
  std::this_thread::sleep_for(std::min(milliseconds(left), milliseconds(10)));
}

// The owner no longer cares about the exit status, but an unreaped child
// would stay a zombie for the rest of velm's life.
void ReapEventually(pid_t pid) {
  const Result<std::optional<ExitStatus>> now = ReapIfEnded(pid, WNOHANG);
  if (!now || *now) {
    return;  // reaped now, or not ours to reap
  }
  try {
    platform::StartDetached([pid] { (void)ReapIfEnded(pid, 0); });
  } catch (const std::system_error&) {
    // No thread to spare: it is left to the collector of adopted processes,
    // or to velm's end.
    detail::StartedChildren::Instance().Forget(pid);
  }
}

bool IsExecutableFile(const fs::path& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Reads what is there; false at end-of-file or on a broken stream.
bool ReadSome(int fd, std::string& into) {
  std::array<char, 65536> buffer{};
  ssize_t got = 0;
  do {
    got = read(fd, buffer.data(), buffer.size());
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    return false;
  }
  const std::size_t room = kMaxCapturedBytes - std::min(into.size(), kMaxCapturedBytes);
  into.append(buffer.data(), std::min(room, static_cast<std::size_t>(got)));
  return true;
}

}  // namespace

namespace detail {

bool DrainOutput(const Child& child, Captured& into, std::optional<Clock::time_point> deadline) {
  std::array<pollfd, 2> watched{{{child.StdoutFd(), POLLIN, 0}, {child.StderrFd(), POLLIN, 0}}};
  const std::array<std::string*, 2> sinks{&into.out, &into.err};
  while (watched[0].fd >= 0 || watched[1].fd >= 0) {
    if (deadline && Clock::now() >= *deadline) {
      return false;
    }
    const int ready = poll(watched.data(), watched.size(), deadline ? MillisecondsUntil(*deadline) : -1);
    if (ready < 0 && errno != EINTR) {
      return true;  // nothing more can be read; the exit status still tells how it went
    }
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (ready > 0 && watched[i].revents != 0 && !ReadSome(watched[i].fd, *sinks[i])) {
        watched[i].fd = -1;
      }
    }
  }
  return true;
}

Result<ExitStatus> AwaitExit(pid_t pid) {
  auto ended = ReapIfEnded(pid, 0);
  if (!ended) {
    return Fail(ended.error());
  }
  return **ended;
}

void ForgetChild(pid_t pid) {
  ReapEventually(pid);
}

}  // namespace detail

Result<ExitStatus> Child::WaitFor(std::chrono::milliseconds limit) {
  if (status_ || pid_ <= 0) {
    return Wait();
  }
  const Clock::time_point deadline = Clock::now() + limit;
  const UniqueFd exitNotice = OpenExitNotice(pid_);
  for (;;) {
    auto ended = ReapIfEnded(pid_, WNOHANG);
    if (!ended) {
      return Fail(ended.error());
    }
    if (*ended) {
      status_ = **ended;
      return *status_;
    }
    if (Clock::now() >= deadline) {
      return Fail("process " + std::to_string(pid_) + " still running after " +
                  std::to_string(limit.count()) + "ms");
    }
    SleepUntilExitOr(exitNotice, deadline);
  }
}

Result<Child> StartChild(const ChildSpec& spec) {
  auto path = ResolveProgram(spec.program);
  if (!path) {
    return Fail(path.error());
  }
  auto stdio = PrepareStdio(spec);
  if (!stdio) {
    return Fail(stdio.error());
  }
  const ExecPlan plan =
      MakePlan(spec, *path, {stdio->in.child.Get(), stdio->out.child.Get(), stdio->err.child.Get()});
  SpawnSetup setup;
  if (const int failed = setup.Describe(plan); failed != 0) {
    return Fail(Error::FromErrno("starting " + spec.program + ": preparing the child", failed));
  }
  detail::StartOrphanReaperOnce();
  pid_t pid = -1;
  const int failed = detail::StartedChildren::Instance().Start(
      [&](pid_t& started) { return setup.Spawn(started, plan); }, pid);
  if (failed == ECANCELED) {
    return Fail("starting " + spec.program + ": velm is ending");
  }
  if (failed != 0) {
    return Fail(DescribeStartFailure(failed, plan, spec.program));
  }

  Child child;
  child.pid_ = pid;
  child.stdinFd_ = std::move(stdio->in.parent);
  child.stdoutFd_ = std::move(stdio->out.parent);
  child.stderrFd_ = std::move(stdio->err.parent);
  return child;
}

std::optional<fs::path> FindOnPath(const std::string& program) {
  if (program.empty()) {
    return std::nullopt;
  }
  if (program.find('/') != std::string::npos) {
    return IsExecutableFile(program) ? std::optional<fs::path>(program) : std::nullopt;
  }
  const char* searchPath = std::getenv("PATH");
  std::string_view rest = searchPath == nullptr ? std::string_view() : std::string_view(searchPath);
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (!folder.starts_with('/')) {
      continue;
    }
    fs::path candidate = fs::path(folder) / program;
    if (IsExecutableFile(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::string DescribeExit(const ExitStatus& status) {
  if (!status.signaled) {
    return "exit status " + std::to_string(status.code);
  }
  const int signal = status.code - 128;
  // sigdescr_np, unlike strsignal, shares no buffer between threads.
  const char* description = sigdescr_np(signal);
  if (description == nullptr) {
    return "signal " + std::to_string(signal);
  }
  std::string text = description;
  text.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(text.front())));
  return "signal: " + text;
}

Environment CurrentEnvironment() {
  Environment variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals != std::string_view::npos && equals > 0) {
      variables.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    }
  }
  return variables;
}

}  // namespace velm::platform
