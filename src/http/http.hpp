#pragma once
// One HTTP exchange over libcurl, for the registry, the Vorn service, the
// online check and crash reports. Downloads stream through their own manager
// (net/download.hpp) on the same handles and policy.
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace velm::http {

// Which redirects a request follows. Neither ever goes from https to http.
enum class Redirects {
  // Any origin: requests that carry nothing secret (registry files).
  AnyOrigin,
  // The request's own origin only: requests that carry credentials or a
  // token in their headers, which libcurl would hand to another host.
  SameOrigin,
};

struct Limits {
  // The TCP connection and the TLS handshake of one attempt.
  std::chrono::milliseconds connect{10'000};
  // The whole exchange, redirects included.
  std::chrono::milliseconds total{60'000};
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  Limits limits;
  Redirects redirects = Redirects::SameOrigin;
  // A reply body larger than this fails the request.
  std::size_t maxReplyBytes = 16U << 20U;
  // Whether http_proxy/https_proxy/no_proxy from the environment apply.
  bool useEnvironmentProxy = false;
  // Certificate authorities to trust; empty: the system's store.
  std::string caBundle;
};

struct Response {
  long status = 0;
  std::string body;
};

// The cause wrapped around a failure that came after the response's status
// had arrived, while its body was being read.
extern const Error BodyReadError;
// The cause of a reply that grew past the request's limit.
extern const Error ReplyTooLargeError;
// The cause of a redirect the request's policy does not follow.
extern const Error RedirectRefusedError;

// A transport failure (no connection, time-out, TLS failure, a refused
// redirect, an over-size reply) is the error; any HTTP status, 404 and 500
// included, is a response.
Result<Response> Send(const Request& request);

}  // namespace velm::http
