#pragma once
// The address of a Sentry project: "{scheme}://{publicKey}@{host}[:{port}]/
// {optional path/}{projectId}".
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace velm::crash {

struct Dsn {
  std::string text;  // as configured; the envelope header repeats it
  std::string scheme;
  std::string publicKey;
  std::string host;
  std::string port;  // empty when the DSN names none
  std::string path;  // "/" or "/prefix/", always ending in a slash
  std::string projectId;

  // Where envelopes for this project are posted.
  [[nodiscard]] std::string EnvelopeUrl() const;
};

Result<Dsn> ParseDsn(std::string_view text);

}  // namespace velm::crash
