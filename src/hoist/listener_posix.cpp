#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "hoist/listener.hpp"

namespace velm::hoist {
namespace {

Error ListenError(int port, const std::string& step) {
  return Error::FromErrno("listen on 127.0.0.1:" + std::to_string(port) + ": " + step, errno);
}

sockaddr_in LoopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

Result<LoopbackListener> LoopbackListener::Open(int port) {
  if (port < 0 || port > 65535) {
    return Fail("listen on 127.0.0.1:" + std::to_string(port) + ": no such port");
  }
  UniqueSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.Valid()) {
    return Fail(ListenError(port, "socket"));
  }
  // Lets a restarted velm take its port back while connections of the last
  // run linger in TIME_WAIT; unlike SO_REUSEPORT it never shares a port that
  // someone listens on.
  const int yes = 1;
  if (::setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0) {
    return Fail(ListenError(port, "setsockopt"));
  }
  sockaddr_in address = LoopbackAddress(port);
  if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return Fail(ListenError(port, "bind"));
  }
  // A deep queue: a burst of connections waits instead of being refused.
  if (::listen(socket.Get(), SOMAXCONN) != 0) {
    return Fail(ListenError(port, "listen"));
  }
  socklen_t length = sizeof address;
  if (::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return Fail(ListenError(port, "getsockname"));
  }
  return LoopbackListener(std::move(socket), ntohs(address.sin_port));
}

Status LoopbackListener::Close() {
  if (!socket_.Valid()) {
    return {};
  }
  if (CloseSocket(socket_.Release()) != 0) {
    return Fail(Error::FromErrno("closing the listener on 127.0.0.1:" + std::to_string(port_), errno));
  }
  return {};
}

}  // namespace velm::hoist
