#pragma once
// A stand-in Sentry service on 127.0.0.1 that records the envelopes posted to
// it, so tests can look at crash reports exactly as they leave the process.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/loopback_server.hpp"

namespace httplib {
class Server;
}

namespace velm::testing {

struct SentryItem {
  nlohmann::json header;
  nlohmann::json payload;
};

struct SentryEnvelope {
  std::string project;  // from the request path
  nlohmann::json header;
  std::vector<SentryItem> items;
  std::map<std::string, std::string> requestHeaders;  // names in lower case

  // The value of request header `name` (any case); empty when absent.
  [[nodiscard]] std::string RequestHeader(const std::string& name) const;
};

class SentrySink {
 public:
  // Listens on a free port at once; requests are served on its own threads.
  SentrySink();
  // Releases requests held by AnswerNever() before stopping.
  ~SentrySink();
  SentrySink(const SentrySink&) = delete;
  SentrySink& operator=(const SentrySink&) = delete;

  // "http://publickey@127.0.0.1:<port>/42"
  [[nodiscard]] std::string Dsn() const;
  [[nodiscard]] int Port() const { return port_; }

  [[nodiscard]] std::vector<SentryEnvelope> Envelopes() const;
  // The payloads of all "event" items, in the order they arrived.
  [[nodiscard]] std::vector<nlohmann::json> Events() const;
  // True once at least `count` events have arrived; false after `limit`.
  bool WaitForEvents(std::size_t count, std::chrono::milliseconds limit) const;

  // How later requests are answered: after a delay, never (until the sink is
  // destroyed), or with another HTTP status than 200. Envelopes are recorded
  // on arrival either way.
  void AnswerAfter(std::chrono::milliseconds delay);
  void AnswerNever();
  void AnswerWithStatus(int status);

 private:
  struct Reply {
    std::chrono::milliseconds delay{0};
    bool never = false;
    int status = 200;
  };

  void Record(SentryEnvelope envelope);
  // Waits as the current reply asks; returns the status to send.
  int HoldReply();

  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  ServerThread listener_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<SentryEnvelope> envelopes_;
  Reply reply_;
  bool closing_ = false;
};

}  // namespace velm::testing
