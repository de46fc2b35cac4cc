// What a connection does whatever the system: its buffers, the request head,
// gathered writes and the linger after a closing answer. The socket calls are
// in connection_posix.cpp and connection_windows.cpp, but for naming the two
// ends, which reads the same on both.
#include "hoist/connection.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string_view>
#include <utility>

#include "hoist/socket_api.hpp"

namespace velm::hoist {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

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

}  // namespace

ssize_t Connection::read(char* destination, size_t size) {
  if (!HasBuffered()) {
    // The other side may be waiting for what we wrote (100 Continue).
    if (!Flush()) {
      return -1;
    }
    const ssize_t got = Receive(true);
    if (got <= 0) {
      return got == kClosed ? 0 : -1;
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
    if (got == kNothingYet) {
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
  const bool sent = SendAll(pending_);
  pending_.clear();
  return sent;
}

bool Connection::TakeClosingAnswer() {
  return std::exchange(endsConnection_, false);
}

void Connection::Linger() {
  ShutdownSending();
  const Clock::time_point deadline = Clock::now() + kLingerLimit;
  std::array<char, kReadChunk> dropped{};
  for (std::size_t count = 0; count < kLingerBytes;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left <= milliseconds::zero() || !AwaitArrival(left)) {
      return;
    }
    const ssize_t got = ReceiveInto(dropped.data(), dropped.size(), false);
    if (got <= 0) {
      return;
    }
    count += static_cast<std::size_t>(got);
  }
}

ssize_t Connection::Receive(bool wait) {
  buffer_.erase(0, start_);
  start_ = 0;
  const std::size_t kept = buffer_.size();
  buffer_.resize(kept + kReadChunk);
  const ssize_t got = ReceiveInto(buffer_.data() + kept, kReadChunk, wait);
  buffer_.resize(kept + (got > 0 ? static_cast<std::size_t>(got) : 0));
  return got;
}

Connection::Endpoint Connection::EndpointOf(SocketHandle socket, bool peer) {
  sockaddr_storage address{};
  SocketLength length = sizeof address;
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

}  // namespace velm::hoist
