#pragma once
// The hoist's sockets: a descriptor on POSIX, a Winsock SOCKET on Windows
// (httplib's socket_t either way), and their single owner.
#include <cstdint>
#include <string>
#include <utility>

#include "platform/error.hpp"

namespace velm::hoist {

#if defined(_WIN32)
using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle kNoSocket = ~SocketHandle{0};  // INVALID_SOCKET
#else
using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;
#endif

// Closes `socket`; 0, or -1 with the system's reason where the system keeps it
// (errno, WSAGetLastError).
int CloseSocket(SocketHandle socket);

// `what` and the system's text for the calling thread's last socket error
// (errno, WSAGetLastError).
Error SocketError(const std::string& what);

class UniqueSocket {
 public:
  UniqueSocket() = default;
  explicit UniqueSocket(SocketHandle socket) : socket_(socket) {}
  UniqueSocket(const UniqueSocket&) = delete;
  UniqueSocket& operator=(const UniqueSocket&) = delete;
  UniqueSocket(UniqueSocket&& other) noexcept : socket_(other.Release()) {}
  UniqueSocket& operator=(UniqueSocket&& other) noexcept {
    if (this != &other) {
      Reset(other.Release());
    }
    return *this;
  }
  ~UniqueSocket() { Reset(); }

  [[nodiscard]] SocketHandle Get() const { return socket_; }
  [[nodiscard]] bool Valid() const { return socket_ != kNoSocket; }
  // Hands the socket to a new owner.
  SocketHandle Release() { return std::exchange(socket_, kNoSocket); }
  void Reset(SocketHandle socket = kNoSocket) {
    if (Valid()) {
      CloseSocket(socket_);
    }
    socket_ = socket;
  }

 private:
  SocketHandle socket_ = kNoSocket;
};

}  // namespace velm::hoist
