#include "hoist/http_server.hpp"

#include <chrono>

#include "hoist/connection.hpp"

namespace velm::hoist {

HttpServer::HttpServer() {
  new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  // Named in every answer's Keep-Alive header.
  set_keep_alive_max_count(kRequestsPerConnection);
}

Status HttpServer::ServeOn(LoopbackListener listener) {
  svr_sock_ = listener.Release();
  if (!listen_after_bind()) {
    return Fail("accepting connections failed");
  }
  return {};
}

bool HttpServer::process_and_close_socket(socket_t sock) {
  Connection connection(sock);
  const std::chrono::milliseconds idle = std::chrono::seconds(keep_alive_timeout_sec_);
  const auto stopping = [this] { return Stopping(); };
  for (std::size_t served = 0; served < kRequestsPerConnection; ++served) {
    if (!connection.AwaitRequest(idle, stopping)) {
      break;
    }
    const bool last = served + 1 == kRequestsPerConnection;
    bool peerClosing = false;
    const bool answered = process_request(connection, last, peerClosing, nullptr);
    if (!connection.Flush() || !answered) {
      break;
    }
    // httplib says so on the last request, and velm on an answer that left
    // a body unread.
    if (connection.TakeClosingAnswer()) {
      connection.Linger();
      break;
    }
    if (peerClosing) {
      break;
    }
  }
  return true;
}

}  // namespace velm::hoist
