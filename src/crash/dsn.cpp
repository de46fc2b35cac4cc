#include "crash/dsn.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <string>

#include <re2/re2.h>

namespace velm::crash {
namespace {

// Parsed without libcurl: the DSN is read at every start, and opening
// libcurl for it would cost every command, --version included, far more
// than the rest of start-up. The groups: scheme, user information, host
// (a bracketed IPv6 address or a name), port, path.
const RE2& DsnPattern() {
  static const RE2 pattern(
      R"(([A-Za-z][A-Za-z0-9+.\-]*)://(?:([^@/?#]*)@)?(\[[0-9A-Fa-f:.]+\]|[^/?#:@\[\]]+)(?::([0-9]+))?(/[^?#]*)?(?:[?#].*)?)");
  return pattern;
}

Error InvalidDsn(std::string_view text, std::string_view reason) {
  return Error(fmt::format("invalid crash-report DSN \"{}\": {}", text, reason));
}

}  // namespace

std::string Dsn::EnvelopeUrl() const {
  const std::string authority = port.empty() ? host : fmt::format("{}:{}", host, port);
  return fmt::format("{}://{}{}api/{}/envelope/", scheme, authority, path, projectId);
}

Result<Dsn> ParseDsn(std::string_view text) {
  std::string scheme;
  std::string userInformation;
  Dsn dsn;
  std::string path;
  if (!RE2::FullMatch(re2::StringPiece(text.data(), text.size()), DsnPattern(), &scheme, &userInformation,
                      &dsn.host, &dsn.port, &path)) {
    return Fail(InvalidDsn(text, "not a URL"));
  }
  if (!dsn.port.empty() && (dsn.port.size() > 5 || std::stoi(dsn.port) > 65535)) {
    return Fail(InvalidDsn(text, "the port is out of range"));
  }
  dsn.text = std::string(text);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  dsn.scheme = scheme;
  if (dsn.scheme != "https" && dsn.scheme != "http") {
    return Fail(InvalidDsn(text, "the scheme must be https or http"));
  }
  dsn.publicKey = userInformation.substr(0, userInformation.find(':'));
  if (dsn.publicKey.empty()) {
    return Fail(InvalidDsn(text, "no public key"));
  }
  // The path always starts with a slash, when there is one at all.
  const std::size_t lastSlash = path.rfind('/');
  dsn.path = lastSlash == std::string::npos ? std::string("/") : path.substr(0, lastSlash + 1);
  dsn.projectId = lastSlash == std::string::npos ? std::string() : path.substr(lastSlash + 1);
  if (dsn.projectId.empty()) {
    return Fail(InvalidDsn(text, "no project id"));
  }
  return dsn;
}

}  // namespace velm::crash
