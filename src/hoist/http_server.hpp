#pragma once
// httplib's request parsing and routing over velm's own connection handling:
// a listener we opened ourselves, a loop that holds connections while they
// wait for a request, a worker for each request whose head is in, keep-alive,
// and each answer leaving in one write.
#include <cstddef>

#include "hoist/connection_loop.hpp"
#include "hoist/httplib.hpp"
#include "hoist/listener.hpp"
#include "platform/error.hpp"

namespace velm::hoist {

class Connection;

class HttpServer final : public httplib::Server {
 public:
  // Requests answered on one connection before it is closed.
  static constexpr std::size_t kRequestsPerConnection = 1000;

  explicit HttpServer(ConnectionLimits limits);

  // Serves connections accepted on `listener` until Stop(). The error:
  // accepting failed.
  Status ServeOn(LoopbackListener listener);
  // Ends ServeOn, or keeps it from starting; the requests being answered are
  // finished first.
  void Stop() { loop_.Stop(); }
  [[nodiscard]] bool IsServing() const { return loop_.IsRunning(); }

 private:
  // Answers the request whose head `connection` holds; whether the
  // connection stays open.
  bool AnswerRequest(Connection& connection);

  ConnectionLoop loop_;
};

}  // namespace velm::hoist
