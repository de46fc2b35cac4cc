/*
 * Does a connection's socket work with calls that may block, each for at most the limit the
 * constructor sets on the socket; those that must not wait poll with a zero timeout or pass
 * MSG_DONTWAIT. The object owns the descriptor and closes it in its destructor. A signal that
 * interrupts AwaitArrival, SendAll or ReceiveInto is no failure: the call is made again.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <string_view>

#include "hoist/connection.hpp"

namespace velm::hoist {
namespace {

// How long a worker waits for each read of a request and each write of an
// answer (httplib's own read and write limits).
constexpr timeval kReadLimit{.tv_sec = 5, .tv_usec = 0};
constexpr timeval kWriteLimit{.tv_sec = 5, .tv_usec = 0};

bool Ready(int socket, short events) {
  pollfd probe{.fd = socket, .events = events, .revents = 0};
  // poll also reports a hang-up or an error, unasked, so true does not promise that the next call
  // succeeds.
  return ::poll(&probe, 1, 0) > 0;
}

// A receive that ran into SO_RCVTIMEO fails with the same codes as one that MSG_DONTWAIT kept from
// waiting.
bool WouldWait(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

Connection::Connection(SocketHandle socket)
    : socket_(socket), local_(EndpointOf(socket, false)), peer_(EndpointOf(socket, true)) {
  // Answers leave whole, in one write each: nothing is left for Nagle's
  // algorithm to hold back.
  const int yes = 1;
  ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &kReadLimit, sizeof kReadLimit);
  ::setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &kWriteLimit, sizeof kWriteLimit);
}

Connection::~Connection() {
  ::shutdown(socket_, SHUT_RDWR);
  ::close(socket_);
}

bool Connection::is_readable() const {
  return HasBuffered() || Ready(socket_, POLLIN);
}

bool Connection::is_writable() const {
  return Ready(socket_, POLLOUT);
}

bool Connection::AwaitArrival(std::chrono::milliseconds limit) const {
  pollfd watched{.fd = socket_, .events = POLLIN, .revents = 0};
  int ready = 0;
  do {
    ready = ::poll(&watched, 1, static_cast<int>(limit.count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

bool Connection::SendAll(std::string_view bytes) const {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // Without MSG_NOSIGNAL a peer that has gone would raise SIGPIPE, which by default ends the
    // process.
    const ssize_t done = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (done < 0 && errno == EINTR) {
      continue;
    }
    // A send that ran into its time limit ends here too; earlier rounds may already have sent part
    // of the bytes.
    if (done <= 0) {
      return false;
    }
    sent += static_cast<std::size_t>(done);
  }
  return true;
}

void Connection::ShutdownSending() const {
  ::shutdown(socket_, SHUT_WR);
}

void Connection::SendWithoutWaiting(std::string_view answer) const {
  static_cast<void>(::send(socket_, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT));
}

ssize_t Connection::ReceiveInto(char* destination, std::size_t size, bool wait) const {
  ssize_t got = 0;
  do {
    got = ::recv(socket_, destination, size, wait ? 0 : MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    return WouldWait(errno) ? kNothingYet : kFailed;
  }
  return got;
}

}  // namespace velm::hoist
