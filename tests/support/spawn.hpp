#pragma once
// The process plumbing under the runner: descriptors with one owner, and a
// started program that is killed with its tree and reaped by its owner.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velm::testing {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  [[nodiscard]] int Get() const { return fd_; }
  [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
  void Reset();

 private:
  int fd_ = -1;
};

struct Pipe {
  UniqueFd read{};
  UniqueFd write{};
};
Pipe MakePipe();

struct ExitInfo {
  int code = -1;  // 128 + signal when a signal ended the process
  int signal = 0;
};

// A program's whole environment: name and value of each entry, in the order
// the program finds them.
using Environment = std::vector<std::pair<std::string, std::string>>;

struct SpawnRequest {
  std::filesystem::path program{};  // a path; PATH is not searched
  std::vector<std::string> args{};  // without the program name
  Environment environment{};        // the whole environment, in this order
  std::optional<std::filesystem::path> workingDirectory{};
  int stdinFd = -1;
  int stdoutFd = -1;
  int stderrFd = -1;
  // Make stdinFd, a terminal, the new session's controlling terminal.
  bool controllingTerminal = false;
};

// A started program, always in a new session (so it has a process group of
// its own and no hold on the developer's terminal), with default signal
// handling whatever the test process blocks or ignores.
class SpawnedProcess {
 public:
  // Throws std::runtime_error when the program cannot be started.
  explicit SpawnedProcess(const SpawnRequest& request);
  ~SpawnedProcess();
  SpawnedProcess(const SpawnedProcess&) = delete;
  SpawnedProcess& operator=(const SpawnedProcess&) = delete;

  [[nodiscard]] pid_t Pid() const { return pid_; }
  // Becomes readable when the process has ended.
  [[nodiscard]] int ExitFd() const { return exitFd_.Get(); }
  // The exit once the process has ended (it is reaped then); nothing before.
  std::optional<ExitInfo> TryReap();
  // Kills the tree and reaps the process.
  ExitInfo Kill();

 private:
  pid_t pid_ = -1;
  UniqueFd exitFd_;
  std::optional<ExitInfo> exit_;
};

}  // namespace velm::testing
