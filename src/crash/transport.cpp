#include "crash/transport.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "http/http.hpp"
#include "platform/detached_thread.hpp"

namespace velm::crash {
namespace {

// A report is not worth holding the user up for: an unreachable service costs
// at most these per envelope, and Flush bounds the wait at exit anyway.
constexpr http::Limits kReportLimits{.connect = std::chrono::seconds(2), .total = std::chrono::seconds(4)};

bool Post(const Destination& destination, const std::string& envelope) {
  const Result<http::Response> response = http::Send({
      .method = "POST",
      .url = destination.url,
      .headers = destination.headers,
      .body = envelope,
      .limits = kReportLimits,
      .redirects = http::Redirects::SameOrigin,  // the DSN's key stays with the service
      .caBundle = destination.caBundle,
  });
  return response && response->status >= 200 && response->status < 300;
}

}  // namespace

struct Transport::State {
  explicit State(Destination target) : destination(std::move(target)) {}

  const Destination destination;
  std::mutex mutex;
  std::condition_variable workArrived;
  std::condition_variable drained;
  std::deque<std::string> queue;
  bool workerStarted = false;
  bool sending = false;
  bool closed = false;
  int failedSends = 0;

  [[nodiscard]] bool Idle() const { return queue.empty() && !sending; }
};

namespace {

void Work(const std::shared_ptr<Transport::State>& state) {
  std::unique_lock lock(state->mutex);
  while (true) {
    state->workArrived.wait(lock, [&] { return state->closed || !state->queue.empty(); });
    if (state->queue.empty()) {
      return;
    }
    const std::string envelope = std::move(state->queue.front());
    state->queue.pop_front();
    state->sending = true;
    lock.unlock();
    const bool delivered = Post(state->destination, envelope);
    lock.lock();
    state->sending = false;
    if (!delivered) {
      ++state->failedSends;
    }
    if (state->Idle()) {
      state->drained.notify_all();
    }
  }
}

}  // namespace

Transport::Transport(Destination destination) : state_(std::make_shared<State>(std::move(destination))) {}

Transport::~Transport() {
  const std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->workArrived.notify_all();
}

void Transport::Enqueue(std::string envelope) {
  const std::lock_guard lock(state_->mutex);
  state_->queue.push_back(std::move(envelope));
  if (!state_->workerStarted) {
    state_->workerStarted = true;
    // Detached: the worker owns a share of the state and must never be what
    // keeps the process from ending.
    platform::StartDetached(Work, state_);
  }
  state_->workArrived.notify_one();
}

bool Transport::Flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  if (!state_->workerStarted) {
    return true;
  }
  const bool idle = state_->drained.wait_for(lock, limit, [&] { return state_->Idle(); });
  const bool allDelivered = idle && state_->failedSends == 0;
  state_->failedSends = 0;
  return allDelivered;
}

}  // namespace velm::crash
