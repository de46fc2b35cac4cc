#include <winsock2.h>

#include "hoist/socket.hpp"
#include "hoist/winsock.hpp"
#include "platform/windows_detail.hpp"

namespace velm::hoist {

int CloseSocket(SocketHandle socket) {
  return ::closesocket(socket) == 0 ? 0 : -1;
}

Status StartWinsock() {
  // Never cleaned up: the hoist's sockets live as long as the process.
  static const Status started = []() -> Status {
    WSADATA data{};
    if (const int code = ::WSAStartup(MAKEWORD(2, 2), &data); code != 0) {
      return Fail(platform::windows::SystemError("starting Winsock", static_cast<DWORD>(code)));
    }
    return {};
  }();
  return started;
}

Error SocketError(const std::string& what) {
  return platform::windows::SystemError(what, static_cast<DWORD>(::WSAGetLastError()));
}

}  // namespace velm::hoist
