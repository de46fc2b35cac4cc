// The connection loop's wait on WSAPoll, woken through a loopback socket
// pair: Windows has no eventfd, and WSAPoll waits on sockets only.
#include <array>
#include <unordered_set>
#include <utility>
#include <vector>

#include <winsock2.h>
#include <ws2tcpip.h>

#include "hoist/listener.hpp"
#include "hoist/poller.hpp"
#include "hoist/winsock.hpp"

namespace velm::hoist {
namespace {

bool MakeNonBlocking(SocketHandle socket) {
  u_long nonBlocking = 1;
  return ::ioctlsocket(socket, FIONBIO, &nonBlocking) == 0;
}

// The children velm starts do not inherit the socket. Only as far as the
// system lets: a socket of a layered provider may not be a handle.
void KeepFromChildren(SocketHandle socket) {
  static_cast<void>(::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0));
}

bool SameAddress(const sockaddr_in& one, const sockaddr_in& other) {
  return one.sin_addr.s_addr == other.sin_addr.s_addr && one.sin_port == other.sin_port;
}

// The two ends of a connection to ourselves on 127.0.0.1: what is written to
// `writer` makes `reader` readable.
struct WakePair {
  UniqueSocket reader;
  UniqueSocket writer;
};

Result<WakePair> ConnectWakePair() {
  Result<LoopbackListener> listener = LoopbackListener::Open(0);
  if (!listener) {
    return Fail(listener.error());
  }
  const UniqueSocket meeting(listener->Release());
  WakePair pair;
  pair.writer.Reset(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (!pair.writer.Valid()) {
    return Fail(SocketError("making the connection loop's wake-up"));
  }
  sockaddr_in address{};
  int length = sizeof address;
  if (::getsockname(meeting.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::connect(pair.writer.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return Fail(SocketError("connecting the connection loop's wake-up"));
  }
  sockaddr_in writerAddress{};
  length = sizeof writerAddress;
  if (::getsockname(pair.writer.Get(), reinterpret_cast<sockaddr*>(&writerAddress), &length) != 0) {
    return Fail(SocketError("connecting the connection loop's wake-up"));
  }
  // Another process may connect to the meeting port first: only our own
  // writer is taken for the reader.
  for (;;) {
    sockaddr_in peer{};
    length = sizeof peer;
    UniqueSocket accepted(::accept(meeting.Get(), reinterpret_cast<sockaddr*>(&peer), &length));
    if (!accepted.Valid()) {
      return Fail(SocketError("accepting the connection loop's wake-up"));
    }
    if (SameAddress(peer, writerAddress)) {
      pair.reader = std::move(accepted);
      break;
    }
  }
  const BOOL yes = TRUE;
  ::setsockopt(pair.writer.Get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
  KeepFromChildren(pair.reader.Get());
  if (!MakeNonBlocking(pair.reader.Get()) || !MakeNonBlocking(pair.writer.Get())) {
    return Fail(SocketError("setting up the connection loop's wake-up"));
  }
  return pair;
}

}  // namespace

struct Poller::State {
  // Its listener starts Winsock.
  Result<WakePair> wake = ConnectWakePair();
  std::unordered_set<SocketHandle> watched;
  // Rebuilt for every wait: WSAPoll takes the whole set each time.
  std::vector<WSAPOLLFD> polled;
};

Poller::Poller() : state_(std::make_unique<State>()) {}

Poller::~Poller() = default;

Status Poller::Start(SocketHandle listener) {
  if (!state_->wake) {
    return Fail(state_->wake.error());
  }
  if (!MakeNonBlocking(listener) || !Watch(listener)) {
    return Fail(SocketError("setting up the connection loop"));
  }
  return {};
}

bool Poller::Watch(SocketHandle socket) {
  state_->watched.insert(socket);
  return true;
}

void Poller::Unwatch(SocketHandle socket) {
  state_->watched.erase(socket);
}

void Poller::Wake() {
  if (state_->wake) {
    // A full buffer holds wake-ups enough already.
    const char one = 1;
    static_cast<void>(::send(state_->wake->writer.Get(), &one, 1, 0));
  }
}

Result<bool> Poller::Wait(int timeoutMs, std::vector<SocketHandle>& ready) {
  ready.clear();
  std::vector<WSAPOLLFD>& polled = state_->polled;
  polled.clear();
  const SocketHandle wakeReader = state_->wake->reader.Get();
  polled.push_back({.fd = wakeReader, .events = POLLRDNORM, .revents = 0});
  for (const SocketHandle socket : state_->watched) {
    polled.push_back({.fd = socket, .events = POLLRDNORM, .revents = 0});
  }
  if (::WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), timeoutMs) < 0) {
    return Fail(SocketError("waiting for connections"));
  }
  // A closed or failed connection is reported too: its next receive says so.
  for (std::size_t index = 1; index < polled.size(); ++index) {
    if (polled[index].revents != 0) {
      ready.push_back(polled[index].fd);
    }
  }
  if (polled.front().revents == 0) {
    return false;
  }
  std::array<char, 256> wakeUps{};
  while (::recv(wakeReader, wakeUps.data(), static_cast<int>(wakeUps.size()), 0) > 0) {
  }
  return true;
}

Result<Accepted> AcceptConnection(SocketHandle listener) {
  const SocketHandle socket = ::accept(listener, nullptr, nullptr);
  if (socket != kNoSocket) {
    KeepFromChildren(socket);
    return Accepted{.kind = Accepted::Kind::Connection, .socket = socket};
  }
  switch (::WSAGetLastError()) {
    case WSAEWOULDBLOCK:
    case WSAEINTR:
    case WSAECONNRESET:
      return Accepted{.kind = Accepted::Kind::NoneWaiting};
    case WSAEMFILE:
    case WSAENOBUFS:
      return Accepted{.kind = Accepted::Kind::OutOfResources};
    default:
      return Fail(SocketError("accepting connections"));
  }
}

}  // namespace velm::hoist
