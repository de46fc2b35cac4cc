#pragma once
// The developer's own tool programs (node, yarn, git), run from PATH. velm does
// none of a project's JavaScript work itself.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/process.hpp"

namespace velm::core::devtools {

inline constexpr const char* kNode = "node";
inline constexpr const char* kYarn = "yarn";
inline constexpr const char* kGit = "git";

struct Run {
  std::string program;  // kNode, kYarn or kGit
  std::vector<std::string> args{};
  std::optional<std::filesystem::path> workingDirectory{};  // the current directory when absent
  std::optional<std::chrono::milliseconds> limit{};         // none: as long as it takes
};

// Runs the program to its end with the inherited environment and returns its
// standard output. Failing to start, a non-zero exit and running past the
// limit (TimeoutError, with the program's whole tree ended) are errors.
Result<std::string> CaptureOutput(const Run& run);

// CaptureOutput in two steps: the program starts in the calling thread, and
// Collect, on any thread, gives what CaptureOutput gives.
class PendingOutput {
 public:
  Result<std::string> Collect();

 private:
  friend PendingOutput StartCapture(const Run& run);
  PendingOutput(Run run, Result<platform::CapturedRun> started)
      : run_(std::move(run)), started_(std::move(started)) {}

  Run run_;
  Result<platform::CapturedRun> started_;
};
PendingOutput StartCapture(const Run& run);

// Runs the program to its end on velm's own console streams and environment,
// for tools whose output is the developer's to read (yarn install, a
// codemod). Failing to start and a non-zero exit are errors; `limit` is not
// used.
Status RunInConsole(const Run& run);

// A long-lived child (yarn running a project script) in its own process group,
// for the caller to configure further and start.
platform::ChildSpec LongLived(const Run& run);

}  // namespace velm::core::devtools
