// The fake tool's system parts on Linux.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "fake_tool_system.hpp"

extern char** environ;

namespace velm::testing::fake {
namespace {

namespace fs = std::filesystem;

// Signal numbers of a mask line in /proc/self/status ("SigBlk:", "SigIgn:").
std::vector<int> SignalsIn(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) {
      // The mask is hexadecimal and bit 0 stands for signal 1: a mask of 2 has only bit 1 set,
      // which gives signal 2, SIGINT. stoull skips the blank space after the field name.
      const unsigned long long mask = std::stoull(line.substr(field.size()), nullptr, 16);
      std::vector<int> signals;
      for (int bit = 0; bit < 64; ++bit) {
        if ((mask >> bit) & 1U) {
          signals.push_back(bit + 1);
        }
      }
      return signals;
    }
  }
  // Reached when the status file cannot be read or has no such line; the caller sees it as no
  // signals.
  return {};
}

// Of this type because a signal handler reads it.
volatile std::sig_atomic_t interruptExitCode = 0;

void ExitOnInterrupt(int /*signal*/) {
  // _exit, not exit: running exit handlers and flushing streams is not allowed inside a signal
  // handler.
  _exit(interruptExitCode);
}

// write may take only part of the text, so the loop drops what was written and sends the rest. An
// interrupted call is repeated, and a write of zero bytes counts as a failure, or the loop might
// never end.
void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      throw std::runtime_error(std::string("write: ") + std::strerror(errno));
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace

// A hard link keeps its own name here; a symbolic link would not.
fs::path OwnProgram() {
  return fs::read_symlink("/proc/self/exe");
}

std::string ToolName(int /*argc*/, char** argv) {
  return fs::path(argv[0]).filename().string();
}

std::vector<std::string> Arguments(int argc, char** argv) {
  return {argv + 1, argv + argc};
}

std::vector<std::pair<std::string, std::string>> Environment() {
  std::vector<std::pair<std::string, std::string>> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto equals = text.find('=');
    // Splits at the first equals sign, so A=b=c becomes A and b=c. An entry without one becomes a
    // name with an empty value.
    variables.emplace_back(text.substr(0, equals),
                           equals == std::string::npos ? "" : text.substr(equals + 1));
  }
  return variables;
}

// Has to run before HandleInterrupts, or an ignored SIGINT set by the rule would be recorded as
// inherited.
void DescribeProcess(CallRecord& record) {
  record.pid = getpid();
  record.ppid = getppid();
  record.pgid = getpgid(0);
  record.sid = getsid(0);
  record.blockedSignals = SignalsIn("SigBlk:");
  record.ignoredSignals = SignalsIn("SigIgn:");
}

void HandleInterrupts(const FakeRule& rule) {
  if (rule.ignoreInterrupts) {
    signal(SIGINT, SIG_IGN);
  } else if (rule.exitCodeOnInterrupt != 0) {
    // Set before the handler is installed, so that an early Ctrl+C does not exit with 0.
    interruptExitCode = rule.exitCodeOnInterrupt;
    signal(SIGINT, ExitOnInterrupt);
  }
}

[[noreturn]] void WaitToBeKilled() {
  // pause returns after a handled signal, hence the loop.
  for (;;) {
    pause();
  }
}

int SpawnGrandchild(Grandchild kind) {
  // The grandchild sends its pid through this pipe once it has settled, so the caller never sees
  // it halfway.
  int settled[2];
  if (pipe(settled) < 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  const pid_t child = fork();
  if (child < 0) {
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }
  if (child == 0) {
    close(settled[0]);
    if (kind != Grandchild::SameSession) {
      setsid();
    }
    // The middle process ends here and the second child carries on, in the new session but not
    // leading it.
    if (kind == Grandchild::Orphan && fork() != 0) {
      _exit(0);
    }
    // Let go of the fake's output so that whoever reads it sees it end.
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) {
      dup2(null, fd);
    }
    // Taken after the last fork: for an orphan this differs from the pid that the first fork gave
    // the fake.
    const pid_t self = getpid();
    (void)!write(settled[1], &self, sizeof self);
    close(settled[1]);
    WaitToBeKilled();
  }
  // With the fake's own write end still open, the read below would never see the end of the pipe
  // if the grandchild died early.
  close(settled[1]);
  pid_t left = 0;
  ssize_t got = 0;
  while ((got = read(settled[0], &left, sizeof left)) < 0 && errno == EINTR) {
  }
  close(settled[0]);
  if (kind == Grandchild::Orphan) {
    // Reaps the middle process, so the orphan's parent has really ended before the pid is
    // returned.
    waitpid(child, nullptr, 0);
  }
  if (got != static_cast<ssize_t>(sizeof left)) {
    throw std::runtime_error("the grandchild did not settle");
  }
  return left;
}

void ServeAsGrandchildIfAsked(int /*argc*/, char** /*argv*/) {}

void WriteOut(std::string_view text) {
  WriteAll(STDOUT_FILENO, text);
}

void WriteErr(std::string_view text) {
  WriteAll(STDERR_FILENO, text);
}

void AppendLocked(const fs::path& log, std::string_view line) {
  const int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw std::runtime_error("cannot open " + log.string() + ": " + std::strerror(errno));
  }
  // The lock covers the whole line even when WriteAll needs several writes; closing the descriptor
  // releases it.
  flock(fd, LOCK_EX);
  WriteAll(fd, line);
  close(fd);
}

}  // namespace velm::testing::fake
