#include "app/hooks.hpp"

#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "analytics/flush.hpp"
#include "analytics/invocation.hpp"
#include "app/working_directory.hpp"
#include "checks/velm_updates.hpp"
#include "config/store.hpp"
#include "core/logger.hpp"
#include "core/run_guard.hpp"
#include "core/settings.hpp"
#include "core/timed_cache.hpp"
#include "platform/detached_thread.hpp"
#include "platform/signals.hpp"
#include "platform/terminal.hpp"

namespace velm::app {
namespace {

constexpr std::chrono::seconds kCleanupFlushLimit{3};

int ExitCode(const core::App& app) {
  return app.HasEncounteredUnrecoverableError ? 1 : 0;
}

// The session of this run, closed by the clean-up on every way out.
void OpenSession(core::App& app, const commands::CommandSpec& spec, const std::string& invokedAs) {
  std::shared_ptr<analytics::CommandSession> session =
      analytics::startSession(invokedAs, app.WorkingDirectory(), /*projectExists=*/!spec.createsItsProject);
  app.SetSession(session);
  app.OnCleanup([session] { analytics::closeSession(*session); });
}

// The working directory a command names in its first argument, if it does.
std::optional<std::string> DirectoryArgument(const commands::CommandSpec& spec,
                                             const commands::Invocation& invocation) {
  if (spec.firstArgumentIsWorkingDirectory && !invocation.args.empty()) {
    return invocation.args.front();
  }
  return std::nullopt;
}

}  // namespace

void askToolsEarly(const commands::CommandSpec& spec, const commands::Invocation& invocation) {
  if (spec.skipsHooks || core::settings::DoNotTrack()) {
    return;
  }
  if (const Result<std::filesystem::path> directory =
          app::findWorkingDirectory(DirectoryArgument(spec, invocation))) {
    analytics::askToolsInBackground(*directory);
  }
}

void RegisterCleanupSteps(core::App& app) {
  // Steps run last registered first: the flush of crash reports comes last,
  // after the upload they may tell of.
  app.OnCleanup([&app] { app.Hub()->Flush(kCleanupFlushLimit); });
  app.OnCleanup([&app] {
    if (const Status uploaded = analytics::blockOnFlush(); !uploaded) {
      app.Hub()->CaptureException(uploaded.error());
    }
  });
  app.OnCleanup([&app] {
    (void)core::persistCache(app.TimedCache());  // a cache that cannot be written is only a slower next run
  });
}

void preRunAll(const commands::CommandSpec& spec, const commands::Invocation& invocation) {
  core::App& app = invocation.app;
  Result<std::filesystem::path> workingDirectory =
      app::findWorkingDirectory(DirectoryArgument(spec, invocation));
  if (!workingDirectory) {
    core::Logger::Println("Failed to get working directory");
    core::PrintUnrecoverableErrAndSendToSentry(workingDirectory.error());
    app.Cleanup();
    core::exitProcess(1);
  }
  app.SetWorkingDirectory(*workingDirectory);
  app.Hub()->AddBreadcrumb(
      {.category = "cmd", .message = "Ran command " + invocation.name, .level = crash::Level::Info});
  const bool recordsSession = !core::settings::DoNotTrack();
  if (recordsSession) {
    // Asked already, unless the command came without askToolsEarly: node,
    // yarn and git answer while the lookup below waits for the network.
    analytics::askToolsInBackground(app.WorkingDirectory());
  }
  // After the tools are asked, which the developer waits for; only commands
  // run between the hooks use the cache.
  (void)core::readPersistedCache(app.TimedCache());  // no cache yet, or a broken one: start empty
  if (spec.forcesFreshVersionLookup) {
    checks::dropCachedVelmVersion();
  }
  if (!spec.uploadsSessionsItself) {
    (void)analytics::flushSessions();
  }
  app.SetLatestVersionLookup(checks::checkForVelmUpdatesIfRequired());
  checks::displayUpdateMessageIfApplicable();
  if (recordsSession) {
    OpenSession(app, spec, invocation.name);
  }
}

void postRunAll(const commands::Invocation& invocation) {
  // Before the clean-up saves the timed cache: an answer that came too late
  // for this run's notice is the next run's.
  checks::awaitLateVelmVersionLookup();
  invocation.app.Cleanup();
  if (core::beingInterrupted()) {
    // The interrupt thread is still ending the children (a command's wait
    // returns as soon as the first of them dies), or has yet to begin, and
    // exits itself once they are gone: exiting here would leave the rest of
    // their trees running.
    core::awaitInterruptExit();
  }
  if (invocation.app.HasEncounteredUnrecoverableError) {
    core::exitProcess(1);
  }
}

void StartInterruptHandling(core::App& app) {
  platform::StartDetached([&app] {
    platform::WaitForStopRequest();
    app.CaughtSignalToTerminal = true;
    platform::RestoreTerminalModes();  // a prompt may be waiting for a key
    app.Cleanup();
    // Every child on the list with its tree, then what is left: a child that
    // shared the terminal's Ctrl+C may have died of it first, and what it
    // left behind is velm's own now.
    core::exitProcess(ExitCode(app));
  });
}

}  // namespace velm::app
