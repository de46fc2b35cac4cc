#pragma once
// Running the built velm binary (or any program) the way a developer would:
// with piped streams to the end, or on a pseudo-terminal driven step by step.
// Every process started here runs in a session of its own and is killed with
// its whole tree when it overruns its time limit or its owner goes away, so a
// failing test leaves nothing behind.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/spawn.hpp"

namespace velm::testing {

class IsolatedEnvironment;

inline constexpr std::chrono::milliseconds kDefaultTimeLimit = std::chrono::seconds(60);

// A signal sent to the program while it runs, once `when` holds, the way a
// service manager or `kill` stops a program that has no terminal.
struct SignalWhen {
  int signal = 0;
  std::function<bool()> when{};
};

struct RunOptions {
  // Default: the environment's WorkDir() for RunVelm, the test's own for RunProgram.
  std::optional<std::filesystem::path> workingDirectory{};
  // Fed to standard input, which is then closed. std::nullopt: /dev/null.
  std::optional<std::string> stdinText{};
  // Overrunning it kills the process tree and fails the test.
  std::chrono::milliseconds timeLimit = kDefaultTimeLimit;
  std::optional<SignalWhen> signalWhen{};
};

struct RunResult {
  int exitCode = -1;  // 128 + the signal when a signal ended the program
  int signal = 0;     // the ending signal, 0 when the program exited
  std::string out{};
  std::string err{};
  bool timedOut = false;
};

RunResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const Environment& environment, const RunOptions& options = {});
RunResult RunVelm(const std::vector<std::string>& args, const IsolatedEnvironment& env,
                  RunOptions options = {});

struct PtyOptions {
  std::optional<std::filesystem::path> workingDirectory{};  // as in RunOptions
  unsigned short columns = 80;
  unsigned short rows = 24;
  // The default limit of Wait().
  std::chrono::milliseconds timeLimit = kDefaultTimeLimit;
};

// A program on a pseudo-terminal, as in a console window: its standard
// streams are the terminal, it leads its own session with the terminal as its
// controlling terminal, so its process group is the foreground group that
// Ctrl+C reaches.
class PtySession {
 public:
  PtySession(const std::filesystem::path& program, const std::vector<std::string>& args,
             const Environment& environment, const PtyOptions& options = {});
  // Kills the process tree if it is still running and reaps the program.
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Waits until `text` appears in the output after the end of the previous
  // match, so successive prompts are awaited in order. The output is raw:
  // colours, cursor moves and the terminal's "\r\n" line ends included.
  [[nodiscard]] ::testing::AssertionResult ExpectOutput(
      std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Types `text` as if at the keyboard.
  void Send(std::string_view text);
  // Types Ctrl+C: the terminal turns it into SIGINT for the foreground group.
  void SendControlC() { Send("\x03"); }
  // Sends `signal` to the program's process group.
  void SendSignal(int signal);
  // Waits for the program to end: its exit code, 128 + the signal when a
  // signal ended it. Overrunning `limit` kills the tree, fails the test and
  // gives -1.
  int Wait(std::optional<std::chrono::milliseconds> limit = std::nullopt);

  // Everything the program wrote so far.
  [[nodiscard]] const std::string& Output() const { return output_; }
  [[nodiscard]] pid_t Pid() const;

 private:
  // Takes in what arrives within `limit`: output, the terminal's close, the
  // program's end.
  void Await(std::chrono::steady_clock::duration limit);
  void DrainAfterExit();

  UniqueFd master_;
  std::unique_ptr<SpawnedProcess> process_;
  std::optional<ExitInfo> exit_;
  bool terminalOpen_ = true;
  std::chrono::milliseconds timeLimit_;
  std::string output_;
  std::size_t matchedUpTo_ = 0;
};

// velm on a pseudo-terminal in `env`, in env.WorkDir() unless told otherwise.
std::unique_ptr<PtySession> StartVelmInPty(const std::vector<std::string>& args,
                                           const IsolatedEnvironment& env, PtyOptions options = {});

}  // namespace velm::testing
