#include "crash/dsn.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>
#include <string>

namespace velm::crash {
namespace {

// Split by hand, neither with libcurl nor with a regular expression: the DSN
// is read at every start, a Tab's completion included, and either would cost
// more than the rest of start-up. The parts of a URL a DSN uses: scheme, user
// information, host (a bracketed IPv6 address or a name), port, path; a query
// or fragment is allowed and ignored.
struct DsnParts {
  std::string_view scheme;
  std::string_view userInformation;
  std::string_view host;
  std::string_view port;
  std::string_view path;
};

bool IsSchemeCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '.' || c == '-';
}

bool IsIpv6Character(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
}

bool IsDigits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

bool ValidHost(std::string_view host) {
  if (host.starts_with('[')) {
    return host.size() > 2 && host.ends_with(']') &&
           std::ranges::all_of(host.substr(1, host.size() - 2), IsIpv6Character);
  }
  return !host.empty() && host.find_first_of(":@[]") == std::string_view::npos;
}

std::optional<DsnParts> SplitDsn(std::string_view text) {
  DsnParts parts;
  const std::size_t separator = text.find("://");
  parts.scheme = text.substr(0, separator);
  if (separator == std::string_view::npos || parts.scheme.empty() ||
      std::isalpha(static_cast<unsigned char>(parts.scheme.front())) == 0 ||
      !std::ranges::all_of(parts.scheme, IsSchemeCharacter)) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(separator + 3);
  rest = rest.substr(0, rest.find_first_of("?#"));  // a query or fragment says nothing here
  const std::size_t pathStart = rest.find('/');
  std::string_view authority = rest.substr(0, pathStart);
  parts.path = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
  if (const std::size_t at = authority.find('@'); at != std::string_view::npos) {
    parts.userInformation = authority.substr(0, at);
    authority = authority.substr(at + 1);
  }
  // The port follows the last colon, unless that colon is inside a bracketed address.
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    parts.port = authority.substr(colon + 1);
    authority = authority.substr(0, colon);
    if (parts.port.empty() || !IsDigits(parts.port)) {
      return std::nullopt;
    }
  }
  parts.host = authority;
  if (!ValidHost(parts.host)) {
    return std::nullopt;
  }
  return parts;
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
  const std::optional<DsnParts> parts = SplitDsn(text);
  if (!parts) {
    return Fail(InvalidDsn(text, "not a URL"));
  }
  if (parts->port.size() > 5 || (!parts->port.empty() && std::stoi(std::string(parts->port)) > 65535)) {
    return Fail(InvalidDsn(text, "the port is out of range"));
  }
  Dsn dsn;
  dsn.text = std::string(text);
  dsn.host = std::string(parts->host);
  dsn.port = std::string(parts->port);
  std::ranges::transform(parts->scheme, std::back_inserter(dsn.scheme),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (dsn.scheme != "https" && dsn.scheme != "http") {
    return Fail(InvalidDsn(text, "the scheme must be https or http"));
  }
  const std::string userInformation(parts->userInformation);
  const std::string path(parts->path);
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
