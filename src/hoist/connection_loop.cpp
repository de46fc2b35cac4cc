// The connection loop whatever the system: what it holds, its limits and
// deadlines, and the hand-over to workers and back. Waiting on the sockets and
// accepting are the system's (hoist/poller.hpp).
#include "hoist/connection_loop.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hoist/connection.hpp"
#include "hoist/poller.hpp"
#include "hoist/socket.hpp"
#include "hoist/workers.hpp"

namespace velm::hoist {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view kTooSlow =
    "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
// Out of descriptors with no connection of ours to give up, accepting rests
// this long before it is tried again.
constexpr milliseconds kAcceptRest{1000};
// A client that asks again at once is answered on the same worker: handing
// the connection back to the loop and out again costs two thread switches a
// request. One that takes longer goes back to the loop, so a slow client holds
// a worker no longer than this.
constexpr milliseconds kFollowUpWait{5};

enum class FollowUp { Head, Later, End };

struct Entry {
  std::unique_ptr<Connection> connection;
  // On a worker, and out of the loop's sight until it comes back.
  bool busy = false;
  // Some of the next request has arrived.
  bool headBegun = false;
  Clock::time_point waitingSince;
  Clock::time_point deadline;
};

// The loop's connections by socket.
using Entries = std::unordered_map<SocketHandle, Entry>;

struct Returned {
  SocketHandle socket;
  bool keep;
};

}  // namespace

class ConnectionLoop::Loop {
 public:
  Loop(ConnectionLimits limits, Answer answer) : limits_(limits), answer_(std::move(answer)) {}

  Status Run(LoopbackListener listener) {
    listener_.Reset(listener.Release());
    if (Status started = poller_.Start(listener_.Get()); !started) {
      return started;
    }
    workers_.emplace();
    running_ = true;
    Status served = Serve();
    running_ = false;
    // Workers still answering hold connections of ours.
    workers_.reset();
    entries_.clear();
    listener_.Reset();
    return served;
  }

  void Stop() {
    stopping_ = true;
    poller_.Wake();
  }

  [[nodiscard]] bool IsRunning() const { return running_; }

 private:
  Status Serve() {
    std::vector<SocketHandle> ready;
    while (!stopping_) {
      Result<bool> woken = poller_.Wait(MillisecondsToNextDeadline(), ready);
      if (!woken) {
        return Fail(woken.error());
      }
      if (*woken) {
        TakeReturned();
      }
      for (const SocketHandle socket : ready) {
        if (socket == listener_.Get()) {
          if (Status accepted = AcceptOne(); !accepted) {
            return accepted;
          }
        } else {
          Receive(socket);
        }
      }
      ExpireOverdue();
    }
    return {};
  }

  // One connection a wake-up: when the cap is reached, one waiting connection
  // is given up for it, and only for a connection that is there.
  Status AcceptOne() {
    if (entries_.size() >= limits_.connections && !EvictLongestWaiting()) {
      PauseAccepting();
      return {};
    }
    Result<Accepted> accepted = AcceptConnection(listener_.Get());
    if (!accepted) {
      return Fail(accepted.error());
    }
    switch (accepted->kind) {
      case Accepted::Kind::Connection: {
        Entry& entry = entries_[accepted->socket];
        entry.connection = std::make_unique<Connection>(accepted->socket);
        AwaitRequest(accepted->socket, entry);
        break;
      }
      case Accepted::Kind::NoneWaiting:
        break;
      case Accepted::Kind::OutOfResources:
        if (!EvictLongestWaiting()) {
          PauseAccepting();
        }
        break;
    }
    return {};
  }

  void PauseAccepting() {
    if (!acceptingPausedUntil_) {
      poller_.Unwatch(listener_.Get());
    }
    acceptingPausedUntil_ = Clock::now() + kAcceptRest;
    NoteDeadline(*acceptingPausedUntil_);
  }

  // Once a connection has closed or waits again, there is room.
  void ResumeAccepting() {
    if (acceptingPausedUntil_) {
      acceptingPausedUntil_.reset();
      poller_.Watch(listener_.Get());
    }
  }

  bool EvictLongestWaiting() {
    auto longest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (!it->second.busy &&
          (longest == entries_.end() || it->second.waitingSince < longest->second.waitingSince)) {
        longest = it;
      }
    }
    if (longest == entries_.end()) {
      return false;
    }
    Drop(longest);
    return true;
  }

  void AwaitRequest(SocketHandle socket, Entry& entry) {
    const Clock::time_point now = Clock::now();
    entry.busy = false;
    entry.headBegun = entry.connection->HasBuffered();
    entry.waitingSince = now;
    entry.deadline = now + (entry.headBegun ? limits_.head : limits_.idle);
    NoteDeadline(entry.deadline);
    if (!poller_.Watch(socket)) {
      entries_.erase(socket);
    }
  }

  void Receive(SocketHandle socket) {
    const auto found = entries_.find(socket);
    if (found == entries_.end() || found->second.busy) {
      return;  // given up earlier in the same round of events
    }
    Entry& entry = found->second;
    switch (entry.connection->ReceiveHead(limits_.headBytes)) {
      case Arrival::Partial:
        if (!entry.headBegun && entry.connection->HasBuffered()) {
          entry.headBegun = true;
          entry.deadline = Clock::now() + limits_.head;
          NoteDeadline(entry.deadline);
        }
        return;
      case Arrival::Head:
        poller_.Unwatch(socket);
        Dispatch(socket, entry);
        return;
      case Arrival::HeadTooLarge:
        entry.connection->SendWithoutWaiting(kTooLarge);
        break;
      case Arrival::Closed:
        break;
    }
    Forget(found);
  }

  void Dispatch(SocketHandle socket, Entry& entry) {
    entry.busy = true;
    workers_->Run([this, socket, connection = entry.connection.get()] {
      bool keep = answer_(*connection);
      FollowUp next = FollowUp::Later;
      while (keep && (next = AwaitFollowUp(*connection)) == FollowUp::Head) {
        keep = answer_(*connection);
      }
      keep = keep && next != FollowUp::End;
      {
        std::lock_guard lock(returnedMutex_);
        returned_.push_back({socket, keep});
      }
      poller_.Wake();
    });
  }

  // Whether the next request's head arrives within kFollowUpWait. Part of a
  // head, or nothing yet, goes back to the loop with what is buffered; a
  // head too large is answered and ends the connection, as in the loop.
  [[nodiscard]] FollowUp AwaitFollowUp(Connection& connection) const {
    const Clock::time_point until = Clock::now() + kFollowUpWait;
    while (!connection.HasHead()) {
      const milliseconds left = std::chrono::ceil<milliseconds>(until - Clock::now());
      if (left <= milliseconds::zero() || !connection.AwaitArrival(left)) {
        return FollowUp::Later;
      }
      switch (connection.ReceiveHead(limits_.headBytes)) {
        case Arrival::Partial:
        case Arrival::Head:
          break;
        case Arrival::HeadTooLarge:
          connection.SendWithoutWaiting(kTooLarge);
          return FollowUp::End;
        case Arrival::Closed:
          return FollowUp::End;
      }
    }
    return FollowUp::Head;
  }

  void TakeReturned() {
    std::vector<Returned> returned;
    {
      std::lock_guard lock(returnedMutex_);
      returned.swap(returned_);
    }
    for (const Returned& back : returned) {
      const auto found = entries_.find(back.socket);
      if (!back.keep) {
        Forget(found);
      } else if (found->second.connection->HasHead()) {
        Dispatch(back.socket, found->second);
      } else {
        AwaitRequest(back.socket, found->second);
        ResumeAccepting();
      }
    }
  }

  // Closes a connection's socket, once the wait no longer watches it: WSAPoll,
  // unlike epoll, would go on waiting on the closed handle.
  Entries::iterator Drop(Entries::iterator entry) {
    poller_.Unwatch(entry->first);
    return entries_.erase(entry);
  }

  void Forget(Entries::iterator entry) {
    Drop(entry);
    ResumeAccepting();
  }

  void ExpireOverdue() {
    const Clock::time_point now = Clock::now();
    if (now < nextDeadline_) {
      return;
    }
    nextDeadline_ = Clock::time_point::max();
    bool expired = false;
    for (auto it = entries_.begin(); it != entries_.end();) {
      Entry& entry = it->second;
      if (entry.busy || entry.deadline > now) {
        if (!entry.busy) {
          NoteDeadline(entry.deadline);
        }
        ++it;
        continue;
      }
      if (entry.headBegun) {
        entry.connection->SendWithoutWaiting(kTooSlow);
      }
      it = Drop(it);
      expired = true;
    }
    if (acceptingPausedUntil_ && (expired || *acceptingPausedUntil_ <= now)) {
      ResumeAccepting();
    } else if (acceptingPausedUntil_) {
      NoteDeadline(*acceptingPausedUntil_);
    }
  }

  void NoteDeadline(Clock::time_point deadline) { nextDeadline_ = std::min(nextDeadline_, deadline); }

  [[nodiscard]] int MillisecondsToNextDeadline() const {
    if (nextDeadline_ == Clock::time_point::max()) {
      return -1;
    }
    const auto left = std::chrono::ceil<milliseconds>(nextDeadline_ - Clock::now());
    return static_cast<int>(std::max(left, milliseconds::zero()).count());
  }

  const ConnectionLimits limits_;
  const Answer answer_;
  Poller poller_;
  UniqueSocket listener_;
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> running_ = false;
  // The loop's own: connections by socket, waiting or on a worker.
  Entries entries_;
  Clock::time_point nextDeadline_ = Clock::time_point::max();
  std::optional<Clock::time_point> acceptingPausedUntil_;
  // Connections workers are done with, for the loop to take back.
  std::mutex returnedMutex_;
  std::vector<Returned> returned_;
  std::optional<Workers> workers_;
};

ConnectionLoop::ConnectionLoop(ConnectionLimits limits, Answer answer)
    : loop_(std::make_unique<Loop>(limits, std::move(answer))) {}

ConnectionLoop::~ConnectionLoop() = default;

Status ConnectionLoop::Run(LoopbackListener listener) {
  return loop_->Run(std::move(listener));
}

void ConnectionLoop::Stop() {
  loop_->Stop();
}

bool ConnectionLoop::IsRunning() const {
  return loop_->IsRunning();
}

}  // namespace velm::hoist
