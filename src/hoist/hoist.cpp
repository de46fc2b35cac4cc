#include "hoist/hoist.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "core/frame.hpp"
#include "core/logger.hpp"
#include "crash/crash.hpp"
#include "hoist/listener.hpp"
#include "hoist/service.hpp"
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

Status Serve(int port, std::shared_ptr<core::UsageSession> session) {
  Result<LoopbackListener> listener = LoopbackListener::Open(port);
  if (!listener) {
    return Fail(listener.error());
  }
  Service service(std::move(session));
  return service.Serve(std::move(*listener));
}

}  // namespace

Result<int> getFreePort(int preferred) {
  if (Result<LoopbackListener> probe = LoopbackListener::Open(preferred)) {
    if (Status closed = probe->Close(); !closed) {
      return Fail(closed.error());
    }
    return preferred;
  }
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

void startHoist(int port, std::shared_ptr<core::UsageSession> session) {
  if (const Status served = Serve(port, std::move(session)); !served) {
    core::Logger::Println(served.error());
    crash::CaptureException(served.error());
  }
}

std::map<std::string, std::string> childEnvironment(std::map<std::string, std::string> inherited, int port) {
  std::erase_if(inherited, [](const auto& entry) { return IsPortVariable(entry.first); });
  inherited.emplace(kPortVariable, std::to_string(port));
  return inherited;
}

Result<Launch> launchHoist(std::shared_ptr<core::UsageSession> session) {
  Result<int> port = getFreePort(kPreferredPort);
  if (!port) {
    return Fail(port.error());
  }
  core::goRoutineWithGracefulExit(
      [port = *port, session = std::move(session)] {
        startHoist(port, session);
        return Status{};
      },
      "hoist");
  return Launch{.port = *port, .environment = childEnvironment(platform::CurrentEnvironment(), *port)};
}

}  // namespace velm::hoist
