#pragma once
// The hoist's connections while they wait: for a request to begin, and for
// its head to arrive whole. Only a connection holding a whole request head
// takes a worker, so a slow or idle peer costs a buffer, never a thread that
// another connection needs.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "hoist/listener.hpp"
#include "platform/error.hpp"

namespace velm::hoist {

class Connection;

struct ConnectionLimits {
  // How long a connection may wait for a request to begin: its first, or the
  // next one on a kept-alive connection.
  std::chrono::milliseconds idle = std::chrono::seconds(5);
  // How long a request head may take to arrive whole, from its first byte: a
  // peer that sends one header line a second is cut off here, with a 408.
  std::chrono::milliseconds head = std::chrono::seconds(10);
  // Connections open at once. A new one beyond this ends the one that has
  // waited longest for its request. Kept well below the 1024 descriptors a
  // process may open by default, so velm never needs more.
  std::size_t connections = 512;
  // A request head larger than this is answered with 431 and its connection
  // closed.
  std::size_t headBytes = 64 * 1024;
};

class ConnectionLoop {
 public:
  // Answers the request whose head `connection` holds, on a worker of its
  // own; says whether the connection stays open for another request.
  using Answer = std::function<bool(Connection& connection)>;

  ConnectionLoop(ConnectionLimits limits, Answer answer);
  ConnectionLoop(const ConnectionLoop&) = delete;
  ConnectionLoop& operator=(const ConnectionLoop&) = delete;
  ~ConnectionLoop();

  // Serves connections accepted on `listener` until Stop(); the requests
  // being answered are finished first. The error: the loop could not be set
  // up, or accepting failed.
  Status Run(LoopbackListener listener);
  // Ends Run, or keeps it from starting. Any thread may call it.
  void Stop();
  [[nodiscard]] bool IsRunning() const;

 private:
  class Loop;
  std::unique_ptr<Loop> loop_;
};

}  // namespace velm::hoist
