/*
 * Binds a server to a free loopback port and runs it on a background thread until Stop() ends and
 * joins it.
 */
#include "support/loopback_server.hpp"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

namespace velm::testing {

int ServerThread::Start(httplib::Server& server, const std::string& what) {
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    throw std::runtime_error(what + " found no free port on 127.0.0.1");
  }
  server_ = &server;
  thread_ = std::thread([&server] { server.listen_after_bind(); });
  // Callers get the port once the server runs, so stop() finds a running listener to end.
  while (!server.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return port;
}

void ServerThread::Stop() {
  if (server_ == nullptr) {
    return;
  }
  server_->stop();
  thread_.join();
  server_ = nullptr;
}

}  // namespace velm::testing
