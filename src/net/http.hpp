#pragma once
// One HTTP exchange over libcurl, for the registry, the Vorn service and the
// online check. Downloads have their own manager (download.hpp).
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace velm::net {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Zero means no limit. The connect limit covers the TCP connection and the
  // TLS handshake.
  std::chrono::milliseconds connectTimeout{0};
  std::chrono::milliseconds totalTimeout{0};
  // Whether http_proxy/https_proxy/no_proxy from the environment apply.
  bool useEnvironmentProxy = false;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// The cause wrapped around a failure that came after the response's status
// had arrived, while its body was being read.
extern const Error BodyReadError;

// A transport failure (no connection, time-out, TLS failure) is the error;
// any HTTP status, 404 and 500 included, is a response. Certificates are
// verified against the system's store, or the VANTILE_CA_BUNDLE setting.
Result<HttpResponse> Send(const HttpRequest& request);

}  // namespace velm::net
