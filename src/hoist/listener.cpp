#include "hoist/listener.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include "hoist/listener_detail.hpp"
#include "hoist/socket_api.hpp"

namespace velm::hoist {
namespace detail {

Error ListenError(int port, const std::string& step) {
  return SocketError("listen on 127.0.0.1:" + std::to_string(port) + ": " + step);
}

}  // namespace detail

namespace {

sockaddr_in LoopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

Result<LoopbackListener> LoopbackListener::Open(int port) {
  // LoopbackAddress narrows the port to 16 bits: unchecked, 65536 would become 0 and quietly open
  // a port of the system's choice.
  if (port < 0 || port > 65535) {
    return Fail("listen on 127.0.0.1:" + std::to_string(port) + ": no such port");
  }
  Result<UniqueSocket> socket = detail::UnsharedSocket(port);
  if (!socket) {
    return Fail(socket.error());
  }
  sockaddr_in address = LoopbackAddress(port);
  if (::bind(socket->Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return Fail(detail::ListenError(port, "bind"));
  }
  // A deep queue: a burst of connections waits instead of being refused.
  if (::listen(socket->Get(), SOMAXCONN) != 0) {
    return Fail(detail::ListenError(port, "listen"));
  }
  SocketLength length = sizeof address;
  // For port 0 this replaces the 0 in `address` with the port the system chose.
  if (::getsockname(socket->Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return Fail(detail::ListenError(port, "getsockname"));
  }
  return LoopbackListener(std::move(*socket), ntohs(address.sin_port));
}

Status LoopbackListener::Close() {
  if (!socket_.Valid()) {
    return {};
  }
  // Releasing first keeps the destructor from closing the handle again, even when this close
  // fails. A second Close finds no socket and succeeds.
  if (CloseSocket(socket_.Release()) != 0) {
    return Fail(SocketError("closing the listener on 127.0.0.1:" + std::to_string(port_)));
  }
  return {};
}

}  // namespace velm::hoist
