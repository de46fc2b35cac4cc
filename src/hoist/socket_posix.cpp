/*
 * Closes POSIX descriptors and builds errors from errno, which callers must not disturb
 * beforehand.
 */
#include <unistd.h>

#include <cerrno>

#include "hoist/socket.hpp"

namespace velm::hoist {

int CloseSocket(SocketHandle socket) {
  return ::close(socket);
}

Error SocketError(const std::string& what) {
  return Error::FromErrno(what, errno);
}

}  // namespace velm::hoist
