#pragma once
// The hoist's HTTP service: a recovery layer, the loopback-host check and the
// cross-origin layer, in that order, in front of three routes:
//   GET /health      "OK"
//   POST /analytics  a check-in, recorded in the usage session
//   POST /error      an error of the application, printed for the developer
// Anything else is 404.
#include <memory>

#include "core/usage.hpp"
#include "hoist/connection_loop.hpp"
#include "hoist/listener.hpp"
#include "platform/error.hpp"

namespace velm::hoist {

class HttpServer;

// Request bodies larger than this are refused (413), however they are sent.
inline constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

class Service {
 public:
  // Check-ins go to `session`; without one they are answered and dropped.
  explicit Service(std::shared_ptr<core::UsageSession> session, ConnectionLimits limits = {});
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  ~Service();

  // Serves connections on `listener` until Stop(). The error: accepting
  // connections failed, and the service has ended.
  Status Serve(LoopbackListener listener);
  // Whether Serve's connection loop runs.
  [[nodiscard]] bool IsServing() const;
  // Ends Serve, or keeps it from starting; the requests being answered are
  // finished first.
  void Stop();

 private:
  std::unique_ptr<HttpServer> server_;
};

}  // namespace velm::hoist
