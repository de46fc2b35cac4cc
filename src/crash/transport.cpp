#include "crash/transport.hpp"

#include <curl/curl.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "crash/curl_global.hpp"

namespace velm::crash {
namespace {

// A report is not worth holding the user up for: an unreachable service costs
// at most these per envelope, and Flush bounds the wait at exit anyway.
constexpr long kConnectTimeoutMs = 2000;
constexpr long kTotalTimeoutMs = 4000;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

std::size_t DiscardBody(char* /*data*/, std::size_t size, std::size_t count, void* /*context*/) {
  return size * count;
}

bool AppendHeaders(HeaderList& list, const std::vector<std::string>& headers) {
  for (const std::string& header : headers) {
    curl_slist* head = curl_slist_append(list.get(), header.c_str());
    if (head == nullptr) {
      return false;
    }
    list.release();
    list.reset(head);
  }
  return true;
}

bool Post(const Destination& destination, const std::string& envelope) {
  EnsureCurlGlobalInit();
  const EasyHandle handle(curl_easy_init());
  HeaderList headers;
  if (!handle || !AppendHeaders(headers, destination.headers)) {
    return false;
  }
  CURL* curl = handle.get();
  curl_easy_setopt(curl, CURLOPT_URL, destination.url.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, envelope.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs);
  // Time-outs must not be implemented with signals on a worker thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardBody);
  if (!destination.caBundle.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, destination.caBundle.c_str());
  }
  if (curl_easy_perform(curl) != CURLE_OK) {
    return false;
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status >= 200 && status < 300;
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
    std::thread(Work, state_).detach();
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
