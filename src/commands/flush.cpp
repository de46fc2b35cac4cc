#include "analytics/flush.hpp"

#include "commands/command.hpp"
#include "commands/opening.hpp"
#include "core/logger.hpp"
#include "core/settings.hpp"
#include "text/printable.hpp"

namespace velm::commands {
namespace {

// Nothing to send, or no network to send it on, is no failure: the sessions
// stay stored for a later run.
void Flush(const Invocation& invocation) {
  if (core::settings::DoNotTrack()) {
    core::Logger::Println("DO_NOT_TRACK is set: no usage data is sent.");
    return;
  }
  if (!takeOpeningSteps(invocation, {.login = true})) {
    return;
  }
  // The reply's error is the service's own text.
  if (Result<bool> uploaded = analytics::flushSessions().Await(); !uploaded) {
    core::Logger::Println(text::Printable(uploaded.error().Text()));
    invocation.app.HasEncounteredUnrecoverableError = true;
  }
}

}  // namespace

CommandSpec FlushCommand() {
  return {
      .use = "flush",
      .shortText = "Sends all the analytics data to the server",
      .hidden = true,
      .uploadsSessionsItself = true,
      .run = Flush,
  };
}

}  // namespace velm::commands
