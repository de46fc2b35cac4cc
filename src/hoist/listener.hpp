#pragma once
// A TCP listener on the loopback address 127.0.0.1, never on another interface.
#include <utility>

#include "hoist/socket.hpp"
#include "platform/error.hpp"

namespace velm::hoist {

class LoopbackListener {
 public:
  // Listens on 127.0.0.1:`port`; port 0 lets the system choose a free one.
  // The port is not shared: a port another listener holds is an error, even
  // one that allows sharing (SO_REUSEPORT).
  static Result<LoopbackListener> Open(int port);

  [[nodiscard]] int Port() const { return port_; }
  // Closes the socket; the system's complaint, if it has one, is the error.
  Status Close();
  // Hands the socket to a new owner, which closes it.
  SocketHandle Release() { return socket_.Release(); }

 private:
  LoopbackListener(UniqueSocket socket, int port) : socket_(std::move(socket)), port_(port) {}
  UniqueSocket socket_;
  int port_;
};

}  // namespace velm::hoist
