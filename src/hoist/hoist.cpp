/*
 * Opens the loopback listener before it builds the service, so a port that cannot be had ends the
 * call with the listener's error and no service is made.
 */
#include "hoist/hoist.hpp"

#include <memory>
#include <utility>

#include "hoist/listener.hpp"
#include "hoist/service.hpp"

namespace velm::hoist {

Status serveHoist(int port, std::shared_ptr<core::UsageSession> session) {
  Result<LoopbackListener> listener = LoopbackListener::Open(port);
  if (!listener) {
    return Fail(listener.error());
  }
  Service service(std::move(session));
  return service.Serve(std::move(*listener));
}

void startHoist(int port, std::shared_ptr<core::UsageSession> session) {
  reportIfStopped(serveHoist(port, std::move(session)));
}

}  // namespace velm::hoist
