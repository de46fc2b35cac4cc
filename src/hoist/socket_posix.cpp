#include <unistd.h>

#include "hoist/socket.hpp"

namespace velm::hoist {

int CloseSocket(SocketHandle socket) {
  return ::close(socket);
}

}  // namespace velm::hoist
