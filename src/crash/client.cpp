/*
 * Parses the DSN once to set up a transport, then completes each event from its scope and the
 * release, wraps it in an envelope and queues it.
 */
#include "crash/client.hpp"

#include <fmt/format.h>

#include "crash/event.hpp"

namespace velm::crash {
namespace {

Destination DestinationFor(const Options& options, const Dsn& dsn) {
  return Destination{
      .url = dsn.EnvelopeUrl(),
      .headers =
          {
              {"X-Sentry-Auth", fmt::format("Sentry sentry_version=7, sentry_client=velm/{}, sentry_key={}",
                                            options.release, dsn.publicKey)},
              {"Content-Type", "application/x-sentry-envelope"},
          },
      .caBundle = options.caBundle,
  };
}

}  // namespace

Result<std::shared_ptr<Client>> Client::New(const Options& options) {
  Result<Dsn> dsn = ParseDsn(options.dsn);
  if (!dsn) {
    return Fail(dsn.error());
  }
  return std::make_shared<Client>(options, std::move(*dsn));
}

// DestinationFor reads the members, as the parameters have been moved from. Members are
// initialised in declaration order, so transport_ must stay declared after options_ and dsn_.
Client::Client(Options options, Dsn dsn)
    : options_(std::move(options)), dsn_(std::move(dsn)), transport_(DestinationFor(options_, dsn_)) {}

void Client::Send(nlohmann::json event, const Scope& scope) {
  CompleteEvent(event, scope, options_.release);
  transport_.Enqueue(BuildEnvelope(event, dsn_, std::chrono::system_clock::now()));
}

}  // namespace velm::crash
