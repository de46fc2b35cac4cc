#include "crash/dsn.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <optional>

namespace velm::crash {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

// A part of a parsed URL, or nothing when the URL has no such part.
std::optional<std::string> UrlPart(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) {
    return std::nullopt;
  }
  const std::unique_ptr<char, CurlTextDeleter> owned(raw);
  return std::string(raw);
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
  const UrlHandle url(curl_url());
  if (!url) {
    return Fail("out of memory while parsing the crash-report DSN");
  }
  const std::string owned(text);
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) {
    return Fail(InvalidDsn(text, "not a URL"));
  }
  Dsn dsn;
  dsn.text = owned;
  dsn.scheme = UrlPart(url.get(), CURLUPART_SCHEME).value_or("");
  if (dsn.scheme != "https" && dsn.scheme != "http") {
    return Fail(InvalidDsn(text, "the scheme must be https or http"));
  }
  dsn.publicKey = UrlPart(url.get(), CURLUPART_USER).value_or("");
  if (dsn.publicKey.empty()) {
    return Fail(InvalidDsn(text, "no public key"));
  }
  dsn.host = UrlPart(url.get(), CURLUPART_HOST).value_or("");
  dsn.port = UrlPart(url.get(), CURLUPART_PORT).value_or("");
  const std::string path = UrlPart(url.get(), CURLUPART_PATH).value_or("/");
  const std::size_t lastSlash = path.rfind('/');
  dsn.path = path.substr(0, lastSlash + 1);
  dsn.projectId = path.substr(lastSlash + 1);
  if (dsn.projectId.empty()) {
    return Fail(InvalidDsn(text, "no project id"));
  }
  return dsn;
}

}  // namespace velm::crash
