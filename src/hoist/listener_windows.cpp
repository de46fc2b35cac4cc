#include <cstdint>
#include <string>
#include <utility>

#include <winsock2.h>

#include "hoist/listener.hpp"
#include "hoist/winsock.hpp"

namespace velm::hoist {
namespace {

Error ListenError(int port, const std::string& step) {
  return SocketError("listen on 127.0.0.1:" + std::to_string(port) + ": " + step);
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
  if (Status started = StartWinsock(); !started) {
    return Fail(started.error());
  }
  // Not inherited: a child velm starts must not keep the port open.
  UniqueSocket socket(
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (!socket.Valid()) {
    return Fail(ListenError(port, "socket"));
  }
  // No other socket may bind the port while we hold it, not even one that
  // asks to share it (SO_REUSEADDR on Windows takes over a port in use).
  const BOOL yes = TRUE;
  if (::setsockopt(socket.Get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                   sizeof yes) != 0) {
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
  int length = sizeof address;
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
    return Fail(SocketError("closing the listener on 127.0.0.1:" + std::to_string(port_)));
  }
  return {};
}

}  // namespace velm::hoist
