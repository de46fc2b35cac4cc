/*
 * Starts a program in a session of its own through fork and exec, and tracks it until it is
 * reaped. The child reports a failed setup step over a close-on-exec pipe, so the constructor
 * returns only after the exec has succeeded and otherwise throws. TryReap and Kill both store the
 * result in exit_, which marks the pid as used up: after that neither waits on it or signals it
 * again.
 */
#include "support/spawn.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/processes.hpp"

namespace velm::testing {
namespace {

// The pointers refer into `texts`, which must stay alive and unchanged until the exec.
std::vector<char*> NullTerminated(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// SIGKILL (9) gives code 137 and signal 9; a plain exit(3) gives code 3 and signal 0.
ExitInfo Decode(int status) {
  if (WIFSIGNALED(status)) {
    return {.code = 128 + WTERMSIG(status), .signal = WTERMSIG(status)};
  }
  return {.code = WEXITSTATUS(status)};
}

// Ignored signals and the blocked mask survive an exec, so both are reset. The calls for SIGKILL
// and SIGSTOP fail, which does no harm.
void ResetSignalHandling() {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    sigaction(signal, &defaults, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Runs in the forked child, so only async-signal-safe calls: everything the
// exec needs is prepared before the fork. A failure reports errno through
// `errorFd`, which closes on a successful exec.
[[noreturn]] void BecomeProgram(const SpawnRequest& request, const char* program, char* const* argv,
                                char* const* envp, const char* workingDirectory, int errorFd) {
  auto fail = [errorFd]() {
    const int code = errno;
    (void)!write(errorFd, &code, sizeof code);
    _exit(127);
  };
  // The new session comes first because only a session leader can acquire a controlling terminal.
  if (setsid() < 0) {
    fail();
  }
  if (request.controllingTerminal && ioctl(request.stdinFd, TIOCSCTTY, 0) < 0) {
    fail();
  }
  if (dup2(request.stdinFd, STDIN_FILENO) < 0 || dup2(request.stdoutFd, STDOUT_FILENO) < 0 ||
      dup2(request.stderrFd, STDERR_FILENO) < 0) {
    fail();
  }
  ResetSignalHandling();
  if (workingDirectory != nullptr && chdir(workingDirectory) < 0) {
    fail();
  }
  // Descriptors the test process opened without O_CLOEXEC stay out of the program.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  // The descriptors above were marked, not closed, so errorFd can still carry errno if execve
  // returns.
  execve(program, argv, envp);
  fail();
  _exit(127);
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    Reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void UniqueFd::Reset() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

Pipe MakePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) < 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

SpawnedProcess::SpawnedProcess(const SpawnRequest& request) {
  std::vector<std::string> argTexts{request.program.string()};
  argTexts.insert(argTexts.end(), request.args.begin(), request.args.end());
  std::vector<std::string> envTexts;
  for (const auto& [name, value] : request.environment) {
    envTexts.push_back(name + "=" + value);
  }
  const std::vector<char*> argv = NullTerminated(argTexts);
  const std::vector<char*> envp = NullTerminated(envTexts);
  const std::string program = request.program.string();
  const std::string workingDirectory = request.workingDirectory.value_or("").string();
  Pipe errorPipe = MakePipe();

  pid_ = fork();
  if (pid_ < 0) {
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }
  if (pid_ == 0) {
    BecomeProgram(request, program.c_str(), argv.data(), envp.data(),
                  request.workingDirectory ? workingDirectory.c_str() : nullptr, errorPipe.write.Get());
  }
  // With the parent's copy open, the read below would never see end of file after a successful
  // exec.
  errorPipe.write.Reset();
  exitFd_ = UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));

  int childErrno = 0;
  ssize_t got = 0;
  do {
    got = read(errorPipe.read.Get(), &childErrno, sizeof childErrno);
  } while (got < 0 && errno == EINTR);
  // Zero bytes mean the exec closed the pipe; an errno means the child gave up. The destructor
  // does not run when a constructor throws, so the child must be reaped here.
  if (got > 0) {
    Kill();
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(childErrno));
  }
  if (!exitFd_.IsOpen()) {
    Kill();
    throw std::runtime_error(std::string("pidfd_open: ") + std::strerror(errno));
  }
}

SpawnedProcess::~SpawnedProcess() {
  if (!exit_) {
    Kill();
  }
}

std::optional<ExitInfo> SpawnedProcess::TryReap() {
  if (!exit_) {
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the program runs, which leaves exit_ empty.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_ = Decode(status);
    }
  }
  return exit_;
}

ExitInfo SpawnedProcess::Kill() {
  if (!exit_) {
    KillTree(pid_);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exit_ = Decode(status);
  }
  return *exit_;
}

}  // namespace velm::testing
