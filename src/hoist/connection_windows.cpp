#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <string_view>

#include <winsock2.h>
#include <ws2tcpip.h>

#include "hoist/connection.hpp"

namespace velm::hoist {
namespace {

using std::chrono::milliseconds;

// How long a worker waits for each read of a request and each write of an
// answer (httplib's own read and write limits).
constexpr milliseconds kReadLimit{5000};
constexpr milliseconds kWriteLimit{5000};

// Whether the socket is ready for `events` within `limit`.
bool Ready(SocketHandle socket, short events, milliseconds limit) {
  WSAPOLLFD probe{.fd = socket, .events = events, .revents = 0};
  return ::WSAPoll(&probe, 1, static_cast<INT>(limit.count())) > 0;
}

bool WouldWait() {
  return ::WSAGetLastError() == WSAEWOULDBLOCK;
}

int Clamped(std::size_t size) {
  return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

}  // namespace

Connection::Connection(SocketHandle socket)
    : socket_(socket), local_(EndpointOf(socket, false)), peer_(EndpointOf(socket, true)) {
  // Answers leave whole, in one write each: nothing is left for Nagle's
  // algorithm to hold back.
  const BOOL yes = TRUE;
  ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
  // Winsock has no receive or send that skips waiting on a blocking socket,
  // and a blocking call that timed out leaves its socket unusable: the socket
  // never blocks, and every wait is a WSAPoll with its limit.
  u_long nonBlocking = 1;
  ::ioctlsocket(socket_, FIONBIO, &nonBlocking);
}

Connection::~Connection() {
  ::shutdown(socket_, SD_BOTH);
  ::closesocket(socket_);
}

bool Connection::is_readable() const {
  return HasBuffered() || Ready(socket_, POLLRDNORM, milliseconds::zero());
}

bool Connection::is_writable() const {
  return Ready(socket_, POLLWRNORM, milliseconds::zero());
}

bool Connection::AwaitArrival(std::chrono::milliseconds limit) const {
  return Ready(socket_, POLLRDNORM, limit);
}

bool Connection::SendAll(std::string_view bytes) const {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const int done = ::send(socket_, bytes.data() + sent, Clamped(bytes.size() - sent), 0);
    if (done < 0 && WouldWait() && Ready(socket_, POLLWRNORM, kWriteLimit)) {
      continue;
    }
    if (done <= 0) {
      return false;
    }
    sent += static_cast<std::size_t>(done);
  }
  return true;
}

void Connection::ShutdownSending() const {
  ::shutdown(socket_, SD_SEND);
}

void Connection::SendWithoutWaiting(std::string_view answer) const {
  static_cast<void>(::send(socket_, answer.data(), Clamped(answer.size()), 0));
}

ssize_t Connection::ReceiveInto(char* destination, std::size_t size, bool wait) const {
  if (wait && !Ready(socket_, POLLRDNORM, kReadLimit)) {
    return kNothingYet;
  }
  const int got = ::recv(socket_, destination, Clamped(size), 0);
  if (got < 0) {
    return WouldWait() ? kNothingYet : kFailed;
  }
  return got;
}

}  // namespace velm::hoist
