#include "cli/hooks.hpp"

#include <cstdlib>
#include <mutex>
#include <thread>

#include "cli/config.hpp"
#include "cli/frame.hpp"
#include "cli/logger.hpp"
#include "cli/state.hpp"
#include "net/timed_cache.hpp"
#include "platform/signals.hpp"
#include "platform/terminal.hpp"

namespace velm {
namespace {

constexpr std::chrono::seconds kCleanupFlushLimit{3};
constexpr const char* kCompletionRequest = "__complete";

[[noreturn]] void ExitWithCode(int code) {
  // Every line velm prints is already written (the logger writes straight to
  // the descriptor), and detached background tasks may still hold process-wide
  // state, so static destructors must not run under them.
  std::_Exit(code);
}

int ExitCode() {
  return state::HasEncounteredUnrecoverableError ? 1 : 0;
}

}  // namespace

void preRunAll(const commands::Invocation& invocation) {
  if (invocation.name == kCompletionRequest) {
    return;
  }
  std::optional<std::string> directory;
  if (invocation.name != "run" && !invocation.args.empty()) {
    directory = invocation.args.front();
  }
  Result<std::filesystem::path> workingDirectory = config::findWorkingDirectory(directory);
  if (!workingDirectory) {
    Logger::Println("Failed to get working directory");
    PrintUnrecoverableErrAndSendToSentry(workingDirectory.error());
    cleanup();
    ExitWithCode(1);
  }
  state::WorkingDirectory = *workingDirectory;
  crash::AddBreadcrumb(
      {.category = "cmd", .message = "Ran command " + invocation.name, .level = crash::Level::Info});
}

void postRunAll(const commands::Invocation& invocation) {
  if (invocation.name == kCompletionRequest) {
    return;
  }
  cleanup();
  if (state::HasEncounteredUnrecoverableError) {
    ExitWithCode(1);
  }
}

void cleanup() {
  static std::mutex serialised;
  std::lock_guard lock(serialised);
  (void)net::persistCache();  // a cache that cannot be written is only a slower next run
  crash::Flush(kCleanupFlushLimit);
}

void StartInterruptHandling() {
  std::thread([] {
    platform::WaitForStopRequest();
    state::CaughtSignalToTerminal = true;
    platform::RestoreTerminalModes();  // a prompt may be waiting for a key
    cleanup();
    for (const pid_t child : state::ProcessesToCleanup.Snapshot()) {
      (void)terminateProcess(child);  // the process exits either way
    }
    ExitWithCode(ExitCode());
  }).detach();
}

}  // namespace velm
