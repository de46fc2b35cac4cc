#include "hoist/http_server.hpp"

#include <chrono>

#include "hoist/connection.hpp"

namespace velm::hoist {

HttpServer::HttpServer(ConnectionLimits limits)
    : loop_(limits, [this](Connection& connection) { return AnswerRequest(connection); }) {
  // Both are named in every answer's Keep-Alive header.
  set_keep_alive_max_count(kRequestsPerConnection);
  set_keep_alive_timeout(std::chrono::ceil<std::chrono::seconds>(limits.idle).count());
}

Status HttpServer::ServeOn(LoopbackListener listener) {
  return loop_.Run(std::move(listener));
}

bool HttpServer::AnswerRequest(Connection& connection) {
  const bool last = connection.BeginRequest() + 1 == kRequestsPerConnection;
  bool peerClosing = false;
  const bool answered = process_request(connection, last, peerClosing, nullptr);
  if (!connection.Flush() || !answered) {
    return false;
  }
  // httplib says so on the last request, and velm on an answer that left a
  // body unread.
  if (connection.TakeClosingAnswer()) {
    connection.Linger();
    return false;
  }
  return !peerClosing;
}

}  // namespace velm::hoist
