#pragma once
// The process's connection to one Sentry project: completes captured events
// and hands their envelopes to the transport.
#include <chrono>
#include <memory>

#include <nlohmann/json.hpp>

#include "crash/crash.hpp"
#include "crash/dsn.hpp"
#include "crash/transport.hpp"
#include "platform/error.hpp"

namespace velm::crash {

class Client {
 public:
  // Fails when the DSN cannot be parsed; an empty DSN is not a client.
  static Result<std::shared_ptr<Client>> New(const Options& options);

  Client(Options options, Dsn dsn);

  [[nodiscard]] bool AttachStacktrace() const { return options_.attachStacktrace; }
  void Send(nlohmann::json event, const Scope& scope);
  bool Flush(std::chrono::milliseconds limit) { return transport_.Flush(limit); }

 private:
  Options options_;
  Dsn dsn_;
  Transport transport_;
};

}  // namespace velm::crash
