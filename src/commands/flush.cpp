#include "analytics/flush.hpp"

#include "account/account.hpp"
#include "commands/command.hpp"
#include "core/logger.hpp"
#include "core/printable.hpp"
#include "core/settings.hpp"

namespace velm::commands {
namespace {

void Flush(const Invocation& /*invocation*/) {
  if (core::settings::DoNotTrack()) {
    core::Logger::Println("DO_NOT_TRACK is set: no usage data is sent.");
    return;
  }
  if (Status authenticated = account::CheckAuthentication(/*loginAllowed=*/true); !authenticated) {
    core::Logger::Println("Failed to authenticate:", core::Printable(authenticated.error().Text()));
    return;
  }
  // The reply's error is the service's own text.
  if (Result<bool> uploaded = analytics::flushSessions().Await(); !uploaded) {
    core::Logger::Println(core::Printable(uploaded.error().Text()));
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
