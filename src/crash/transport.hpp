#pragma once
// Delivery of envelopes on a background thread, so that capturing never waits
// for the network.
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velm::crash {

struct Destination {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string caBundle;  // empty: the system's certificate store
};

class Transport {
 public:
  explicit Transport(Destination destination);
  // Never waits for the worker: it may be stuck on an unreachable service
  // while the process is ending. The worker finishes the queue on its own.
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Starts the worker on first use: a run that reports nothing pays nothing.
  void Enqueue(std::string envelope);
  // True when everything queued has been delivered (and no delivery failed
  // since the previous Flush) before `limit` passed.
  bool Flush(std::chrono::milliseconds limit);

  // Shared with the detached worker, which outlives the Transport.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velm::crash
