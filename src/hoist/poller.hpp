#pragma once
// What the connection loop asks of the system: a wait on its sockets that any
// thread can end early, and taking a connection from the listener.
// connection_loop_posix.cpp has them on epoll and an eventfd,
// connection_loop_windows.cpp on WSAPoll and a loopback socket pair.
#include <memory>
#include <vector>

#include "hoist/socket.hpp"
#include "platform/error.hpp"

namespace velm::hoist {

class Poller {
 public:
  Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;
  ~Poller();

  // Sets the wait up, with `listener` made non-blocking and watched.
  Status Start(SocketHandle listener);
  // Whether `socket` is now watched for bytes (or its end) to arrive.
  bool Watch(SocketHandle socket);
  void Unwatch(SocketHandle socket);
  // Ends the current Wait, or the next one, early. Any thread may call it.
  void Wake();
  // Waits up to `timeoutMs` (no limit when negative) for watched sockets to
  // become readable, which it puts in `ready`; says whether Wake was called.
  Result<bool> Wait(int timeoutMs, std::vector<SocketHandle>& ready);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// What taking a connection from a non-blocking listener gave.
struct Accepted {
  enum class Kind {
    Connection,      // `socket` is the new connection's
    NoneWaiting,     // none, or one that went away before it was taken
    OutOfResources,  // the system has no descriptor or memory for one more
  };
  Kind kind = Kind::NoneWaiting;
  SocketHandle socket = kNoSocket;
};

// The error: accepting cannot go on.
Result<Accepted> AcceptConnection(SocketHandle listener);

}  // namespace velm::hoist
