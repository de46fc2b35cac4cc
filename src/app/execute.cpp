#include "app/execute.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analytics/invocation.hpp"
#include "app/hooks.hpp"
#include "app/tree.hpp"
#include "core/app.hpp"
#include "core/logger.hpp"
#include "core/run_guard.hpp"
#include "platform/process.hpp"
#include "platform/signals.hpp"
#include "platform/system.hpp"
#include "platform/terminal.hpp"
#include "term/console.hpp"

namespace velm::app {
namespace {

constexpr std::chrono::seconds kParserErrorFlushLimit{3};

}  // namespace

int Execute(int argc, char** argv) {
  // Before any thread exists, so that only the interrupt thread sees Ctrl+C.
  platform::BlockStopSignals();
  // Before any child starts: whatever a child leaves behind stays velm's to end.
  platform::AdoptOrphans();
  // Never destroyed: detached background tasks may use it until the process ends.
  core::App& app = *new core::App();
  core::App::Install(&app);
  if (const Status opened = analytics::openSessionStore(app); !opened) {
    core::Logger::Fatalln(opened.error());  // nowhere to keep what the run records
  }
  RegisterCleanupSteps(app);
  StartInterruptHandling(app);
  core::setupSentry();
  term::SetConsole(
      term::DecideConsole(std::getenv("NO_COLOR"), std::getenv("TERM"), platform::StdoutIsTerminal()));
  platform::UseUtf8Console();
  const std::vector<std::string> args = platform::ProgramArguments(argc, argv);
  core::GracefulExit([&args, &app] {
    if (const Status parsed = RunCommandLine(args, app); !parsed) {
      // No command ran, so no hook will flush the report or set the exit code.
      core::PrintUnrecoverableErrAndSendToSentry(parsed.error());
      app.Hub()->Flush(kParserErrorFlushLimit);
    }
  });
  // The same way out as every other end of a run: detached background tasks
  // (the hoist, a registry lookup, the crash transport) may still be using
  // process-wide state, so static destructors must not run under them.
  std::fflush(nullptr);
  core::exitProcess(app.HasEncounteredUnrecoverableError ? 1 : 0);
}

}  // namespace velm::app
