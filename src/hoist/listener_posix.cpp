#include <sys/socket.h>

#include "hoist/listener_detail.hpp"

namespace velm::hoist::detail {

Result<UniqueSocket> UnsharedSocket(int port) {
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
  return socket;
}

}  // namespace velm::hoist::detail
