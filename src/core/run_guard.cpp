/*
 * Runs flows so that whatever is thrown out of them is reported before the process ends, and ends
 * the process only after its children. The main flow and the background tasks both pass through
 * hubGracefulExit, whose failures go on to ExitAfterFailure and from there to exitProcess. The
 * current App is the state shared between these steps: it holds the children to end, the mark for
 * an unrecoverable error and the caught-signal flag.
 */
#include "core/run_guard.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include "core/app.hpp"
#include "core/build_info.hpp"
#include "core/logger.hpp"
#include "core/settings.hpp"
#include "platform/detached_thread.hpp"
#include "platform/files.hpp"
#include "platform/signals.hpp"
#include "platform/terminal.hpp"

namespace velm::core {
namespace {

constexpr std::chrono::seconds kGracefulFlushLimit{5};

[[noreturn]] void ExitAfterFailure(const std::shared_ptr<crash::Hub>& hub, std::exception_ptr failure) {
  // Restored before the notice is written, so that the text meets a terminal in its usual modes.
  platform::RestoreTerminalModes();
  hub->CapturePanic(failure);
  // Straight to the descriptor: the logger may be the thing that failed.
  (void)platform::WriteAll(STDOUT_FILENO,
                           "An error has occurred and this application is exiting.\n"
                           "Anonymous logs are being sent to the server for error logging.\n");
  // Has to come before exitProcess, as reports still waiting to be sent would end with the
  // process.
  hub->Flush(kGracefulFlushLimit);
  exitProcess(1);
}

}  // namespace

void setupSentry() {
  const Status started = crash::Init(crash::Options{
      // No DSN is no client: nothing is captured, nothing sent.
      .dsn = settings::DoNotTrack() ? std::string() : settings::SentryDsn(),
      .release = Version(),
      .attachStacktrace = true,
      .caBundle = settings::CaBundle(),
  });
  if (!started) {
    Logger::Println(started.error());
  }
}

void PrintUnrecoverableErrAndSendToSentry(const Error& error) {
  crash::CaptureException(error);
  App::Current().HasEncounteredUnrecoverableError = true;
  Logger::Println(error);
}

void hubGracefulExit(const std::shared_ptr<crash::Hub>& hub, const std::function<void()>& flow) {
  try {
    flow();
  } catch (...) {
    ExitAfterFailure(hub, std::current_exception());
  }
}

void GracefulExit(const std::function<void()>& flow) {
  hubGracefulExit(crash::Hub::Current(), flow);
}

void goRoutineWithGracefulExit(std::function<Status()> task, const std::string& label) {
  // Cloned in the calling thread, so the task starts from the hub current at the call, and the tag
  // is set on the clone.
  std::shared_ptr<crash::Hub> hub = crash::Hub::Current()->Clone();
  platform::StartDetached([hub = std::move(hub), task = std::move(task), label] {
    hub->ConfigureScope([&label](crash::Scope& scope) { scope.SetTag("thread", label); });
    hubGracefulExit(hub, [&] {
      if (const Status outcome = task(); !outcome) {
        hub->CaptureException(outcome.error());
      }
    });
  });
}

platform::ChildSpec createCommand(const std::string& program, std::vector<std::string> args) {
  platform::ChildSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.ownProcessGroup = true;
  return spec;
}

Status terminateProcess(pid_t pid) {
  return platform::KillProcessTree(pid);
}

void exitProcess(int code) {
  const std::vector<pid_t> children = App::Current().ProcessesToCleanup.Snapshot();
  (void)platform::EndDescendants(children);  // what resists even SIGKILL cannot be helped
  platform::RestoreTerminalModes();
  // This runs no atexit handlers and need not flush stdio buffers, so output must have reached its
  // descriptor by now, as the logger's direct writes have.
  std::_Exit(code);
}

bool beingInterrupted() {
  return App::Current().CaughtSignalToTerminal || platform::StopRequested();
}

void awaitInterruptExit() {
  // The interrupt thread ends the process; this one only waits for that.
  for (;;) {
    // The sleep ends after an hour, and a function marked noreturn must not return, hence the
    // loop.
    std::this_thread::sleep_for(std::chrono::hours(1));
  }
}

}  // namespace velm::core
