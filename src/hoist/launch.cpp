/*
 * Finds a port, starts the server on it as a background task and builds the environment that tells
 * the child where to connect. The port is found by opening a listener and closing it again, so the
 * server has to open it a second time. If that fails, launchHoist may have returned already, and
 * the error goes to the log and the crash reporter instead.
 */
#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include "core/logger.hpp"
#include "core/run_guard.hpp"
#include "crash/crash.hpp"
#include "hoist/hoist.hpp"
#include "hoist/listener.hpp"
#include "platform/process.hpp"

namespace velm::hoist {
namespace {

// Windows compares environment names without regard to case; a child must
// never see two spellings of the port variable.
bool IsPortVariable(std::string_view name) {
  return std::ranges::equal(name, kPortVariable, [](unsigned char a, unsigned char b) {
    return std::toupper(a) == std::toupper(b);
  });
}

}  // namespace

Result<int> getFreePort(int preferred) {
  if (Result<LoopbackListener> probe = LoopbackListener::Open(preferred)) {
    if (Status closed = probe->Close(); !closed) {
      return Fail(closed.error());
    }
    return preferred;
  }
  // Any failure to open the preferred port leads here, not just a port in use.
  Result<LoopbackListener> chosen = LoopbackListener::Open(0);
  if (!chosen) {
    return Fail(chosen.error());
  }
  const int port = chosen->Port();
  if (Status closed = chosen->Close(); !closed) {
    return Fail(closed.error());
  }
  return port;
}

platform::Environment childEnvironment(platform::Environment inherited, int port) {
  // With port 9280, an inherited vtl_velm_port=1 and VTL_VELM_PORT=2 both go, and
  // VTL_VELM_PORT=9280 is appended.
  std::erase_if(inherited, [](const auto& variable) { return IsPortVariable(variable.first); });
  inherited.emplace_back(kPortVariable, std::to_string(port));
  return inherited;
}

void reportIfStopped(const Status& served) {
  if (!served) {
    core::Logger::Println(served.error());
    crash::CaptureException(served.error());
  }
}

Result<Launch> launchHoist(std::shared_ptr<core::UsageSession> session, Server serve) {
  Result<int> port = getFreePort(kPreferredPort);
  if (!port) {
    return Fail(port.error());
  }
  // The task holds its own port and session, since it outlives this call. It returns success
  // because reportIfStopped has already dealt with the error.
  core::goRoutineWithGracefulExit(
      [port = *port, session = std::move(session), serve] {
        reportIfStopped(serve(port, session));
        return Status{};
      },
      "hoist");
  return Launch{.port = *port, .environment = childEnvironment(platform::CurrentEnvironment(), *port)};
}

Result<Launch> launchHoist(std::shared_ptr<core::UsageSession> session) {
  return launchHoist(std::move(session), LoadedServer());
}

}  // namespace velm::hoist
