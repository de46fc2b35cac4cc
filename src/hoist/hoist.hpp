#pragma once
// The hoist: velm's loopback HTTP service beside the yarn child of `start`,
// `build` and `run`. The project's tooling finds it through the port in the
// child's VTL_VELM_PORT, and reports health, check-ins and errors to it.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/usage.hpp"
#include "platform/error.hpp"
#include "platform/process.hpp"

namespace velm::hoist {

inline constexpr int kPreferredPort = 9280;
inline constexpr std::string_view kPortVariable = "VTL_VELM_PORT";

// `preferred` when a listener can be opened on 127.0.0.1 there, otherwise a
// free port the system chooses. The port is only probed, not held.
Result<int> getFreePort(int preferred);

// Serves the hoist on 127.0.0.1:`port` until the process ends. Returns only
// when the listener fails, with its error.
Status serveHoist(int port, std::shared_ptr<core::UsageSession> session);

// Prints the error of a hoist that stopped serving through the log and sends
// it to the crash reporter.
void reportIfStopped(const Status& served);

// serveHoist, then reportIfStopped.
void startHoist(int port, std::shared_ptr<core::UsageSession> session);

// `inherited` in its own order with exactly one VTL_VELM_PORT entry, the
// last, holding `port`: an inherited variable of that name, in any letter
// case, is dropped first.
platform::Environment childEnvironment(platform::Environment inherited, int port);

struct Launch {
  int port = 0;
  // This process's environment with the port variable: the child's whole
  // environment.
  platform::Environment environment;
};

// What `start`, `build` and `run` do before their child: choose the port
// (getFreePort(9280)), start the hoist there as the guarded background task
// "hoist", and build the child's environment. The child may connect before
// the hoist listens and retries on its side. When no port can be had, the
// caller prints its own message.
Result<Launch> launchHoist(std::shared_ptr<core::UsageSession> session);

// How launchHoist serves: on Linux the velm program takes serveHoist from its
// module (LoadedServer), so the HTTP library is mapped only when a hoist runs;
// on Windows the service is linked in and LoadedServer is serveHoist itself.
// Tests and benchmarks, linked with the service, pass serveHoist.
using Server = std::function<Status(int port, std::shared_ptr<core::UsageSession> session)>;
Result<Launch> launchHoist(std::shared_ptr<core::UsageSession> session, Server serve);
Server LoadedServer();

// The Linux module and its entry: velm_hoist_serve(port, &session, &status).
inline constexpr const char* kModuleName = "libvelm-hoist.so";
inline constexpr const char* kModuleEntry = "velm_hoist_serve";
using ModuleEntry = void (*)(int, std::shared_ptr<core::UsageSession>*, Status*);

}  // namespace velm::hoist
