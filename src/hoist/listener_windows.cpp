#include <winsock2.h>

#include "hoist/listener_detail.hpp"
#include "hoist/winsock.hpp"

namespace velm::hoist::detail {

Result<UniqueSocket> UnsharedSocket(int port) {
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
  return socket;
}

}  // namespace velm::hoist::detail
