// The connection loop's wait on epoll, woken by an eventfd.
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "hoist/poller.hpp"
#include "platform/unique_fd.hpp"

namespace velm::hoist {
namespace {

// Caps one batch, not the sockets watched: with 70 ready, one wait reports 64 and a later one the
// rest.
constexpr int kEventsPerWait = 64;

}  // namespace

struct Poller::State {
  platform::UniqueFd epoll{::epoll_create1(EPOLL_CLOEXEC)};
  platform::UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

Poller::Poller() : state_(std::make_unique<State>()) {}

Poller::~Poller() = default;

Status Poller::Start(SocketHandle listener) {
  // A connection may vanish between epoll's report and accept4; a blocking listener would then
  // hang the loop.
  if (!state_->epoll.Valid() || !state_->wake.Valid() || ::fcntl(listener, F_SETFL, O_NONBLOCK) != 0 ||
      !Watch(state_->wake.Get()) || !Watch(listener)) {
    return Fail(Error::FromErrno("setting up the connection loop", errno));
  }
  return {};
}

bool Poller::Watch(SocketHandle socket) {
  // Level-triggered: a socket with input left is reported again, which lets the loop accept one
  // connection per wake-up.
  epoll_event interest{.events = EPOLLIN, .data = {.fd = socket}};
  return ::epoll_ctl(state_->epoll.Get(), EPOLL_CTL_ADD, socket, &interest) == 0;
}

// The result is ignored: Drop also calls this for sockets already unwatched on their way to a
// worker.
void Poller::Unwatch(SocketHandle socket) {
  ::epoll_ctl(state_->epoll.Get(), EPOLL_CTL_DEL, socket, nullptr);
}

void Poller::Wake() {
  const std::uint64_t one = 1;
  // Wakes before the next wait add up in the counter and are seen as one.
  static_cast<void>(::write(state_->wake.Get(), &one, sizeof one));
}

Result<bool> Poller::Wait(int timeoutMs, std::vector<SocketHandle>& ready) {
  ready.clear();
  std::array<epoll_event, kEventsPerWait> events{};
  const int count = ::epoll_wait(state_->epoll.Get(), events.data(), kEventsPerWait, timeoutMs);
  // A signal leaves count at -1, so the loop below is skipped and the caller gets false and no
  // sockets.
  if (count < 0 && errno != EINTR) {
    return Fail(Error::FromErrno("waiting for connections", errno));
  }
  bool woken = false;
  for (int index = 0; index < count; ++index) {
    const int socket = events[static_cast<std::size_t>(index)].data.fd;
    if (socket == state_->wake.Get()) {
      // Reading resets the counter to zero; otherwise every later wait would return at once.
      std::uint64_t wakeUps = 0;
      static_cast<void>(::read(state_->wake.Get(), &wakeUps, sizeof wakeUps));
      woken = true;
    } else {
      ready.push_back(socket);
    }
  }
  return woken;
}

Result<Accepted> AcceptConnection(SocketHandle listener) {
  const int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (socket >= 0) {
    return Accepted{.kind = Accepted::Kind::Connection, .socket = socket};
  }
  switch (errno) {
    case EAGAIN:
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
      return Accepted{.kind = Accepted::Kind::NoneWaiting};
    // Not an error, so the loop can drop a waiting connection or pause accepting.
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return Accepted{.kind = Accepted::Kind::OutOfResources};
    default:
      return Fail(Error::FromErrno("accepting connections", errno));
  }
}

}  // namespace velm::hoist
