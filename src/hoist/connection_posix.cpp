#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <utility>

#include "hoist/connection.hpp"

namespace velm::hoist {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a worker waits for each read of a request and each write of an
// answer (httplib's own read and write limits).
constexpr timeval kReadLimit{.tv_sec = 5, .tv_usec = 0};
constexpr timeval kWriteLimit{.tv_sec = 5, .tv_usec = 0};
// Answers larger than this leave in more than one write.
constexpr std::size_t kMaxPending = 64 * 1024;
// How long, and for how many bytes, a connection ended by an answer keeps
// reading what the peer still sends.
constexpr milliseconds kLingerLimit{1000};
constexpr std::size_t kLingerBytes = 16 * 1024 * 1024;
constexpr std::string_view kClosingHeader = "\r\nConnection: close\r\n";
// A head ends with an empty line; httplib takes a line ending in a bare line
// feed for one of the header lines.
constexpr std::string_view kHeadEnd = "\n\r\n";

bool Ready(int socket, short events) {
  pollfd probe{.fd = socket, .events = events, .revents = 0};
  return ::poll(&probe, 1, 0) > 0;
}

bool WouldWait(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

Connection::Connection(int socket)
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

ssize_t Connection::read(char* destination, size_t size) {
  if (!HasBuffered()) {
    // The other side may be waiting for what we wrote (100 Continue).
    if (!Flush()) {
      return -1;
    }
    const ssize_t got = Receive(true);
    if (got <= 0) {
      return got;
    }
  }
  const std::size_t count = std::min(size, buffer_.size() - start_);
  std::memcpy(destination, buffer_.data() + start_, count);
  start_ += count;
  return static_cast<ssize_t>(count);
}

ssize_t Connection::write(const char* source, size_t size) {
  // A stray match in a body only costs a reconnection.
  endsConnection_ =
      endsConnection_ || std::string_view(source, size).find(kClosingHeader) != std::string_view::npos;
  pending_.append(source, size);
  if (pending_.size() > kMaxPending && !Flush()) {
    return -1;
  }
  return static_cast<ssize_t>(size);
}

void Connection::get_remote_ip_and_port(std::string& ip, int& port) const {
  ip = peer_.ip;
  port = peer_.port;
}

void Connection::get_local_ip_and_port(std::string& ip, int& port) const {
  ip = local_.ip;
  port = local_.port;
}

bool Connection::AwaitArrival(std::chrono::milliseconds limit) const {
  pollfd watched{.fd = socket_, .events = POLLIN, .revents = 0};
  int ready = 0;
  do {
    ready = ::poll(&watched, 1, static_cast<int>(limit.count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

Arrival Connection::ReceiveHead(std::size_t maxHeadBytes) {
  // Reads no further than the head: a body is the worker's to read.
  for (;;) {
    if (HasHead()) {
      return Arrival::Head;
    }
    if (buffer_.size() - start_ > maxHeadBytes) {
      return Arrival::HeadTooLarge;
    }
    const ssize_t got = Receive(false);
    if (got < 0 && WouldWait(errno)) {
      return Arrival::Partial;
    }
    if (got <= 0) {
      return Arrival::Closed;
    }
  }
}

bool Connection::HasHead() const {
  return std::string_view(buffer_).substr(start_).find(kHeadEnd) != std::string_view::npos;
}

bool Connection::Flush() {
  std::size_t sent = 0;
  while (sent < pending_.size()) {
    const ssize_t done = ::send(socket_, pending_.data() + sent, pending_.size() - sent, MSG_NOSIGNAL);
    if (done < 0 && errno == EINTR) {
      continue;
    }
    if (done <= 0) {
      pending_.clear();
      return false;
    }
    sent += static_cast<std::size_t>(done);
  }
  pending_.clear();
  return true;
}

bool Connection::TakeClosingAnswer() {
  return std::exchange(endsConnection_, false);
}

void Connection::Linger() {
  ::shutdown(socket_, SHUT_WR);
  const Clock::time_point deadline = Clock::now() + kLingerLimit;
  std::array<char, kReadChunk> dropped{};
  for (std::size_t count = 0; count < kLingerBytes;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    pollfd incoming{.fd = socket_, .events = POLLIN, .revents = 0};
    if (left <= milliseconds::zero() || ::poll(&incoming, 1, static_cast<int>(left.count())) <= 0) {
      return;
    }
    const ssize_t got = ::recv(socket_, dropped.data(), dropped.size(), 0);
    if (got <= 0) {
      return;
    }
    count += static_cast<std::size_t>(got);
  }
}

void Connection::SendWithoutWaiting(std::string_view answer) const {
  static_cast<void>(::send(socket_, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT));
}

Connection::Endpoint Connection::EndpointOf(int socket, bool peer) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? ::getpeername(socket, raw, &length) : ::getsockname(socket, raw, &length)) != 0) {
    return {};
  }
  std::array<char, INET6_ADDRSTRLEN> text{};
  Endpoint endpoint;
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text.data(), text.size());
    endpoint.port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text.data(), text.size());
    endpoint.port = ntohs(v6.sin6_port);
  }
  endpoint.ip = text.data();
  return endpoint;
}

ssize_t Connection::Receive(bool wait) {
  buffer_.erase(0, start_);
  start_ = 0;
  const std::size_t kept = buffer_.size();
  buffer_.resize(kept + kReadChunk);
  ssize_t got = 0;
  do {
    got = ::recv(socket_, buffer_.data() + kept, kReadChunk, wait ? 0 : MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  buffer_.resize(kept + (got > 0 ? static_cast<std::size_t>(got) : 0));
  return got;
}

}  // namespace velm::hoist
