#include "http/http.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "http/curl.hpp"

namespace velm::http {

const Error BodyReadError("the response body could not be read");
const Error ReplyTooLargeError("the reply is larger than velm accepts");
const Error RedirectRefusedError("the redirect was not followed");

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Requests that keep to their origin follow redirects here, one hop at a time.
constexpr int kMaxRedirects = 10;

// One hop of an exchange: what is sent where.
struct Hop {
  std::string method;
  std::string url;
  std::string body;
};

struct Reply {
  Response response;
  std::string location;  // where a redirect points, absolute; empty otherwise
};

struct BodySink {
  std::string* body;
  std::size_t limit;
  bool overflowed = false;
};

size_t AppendWithinLimit(char* data, size_t size, size_t count, void* target) {
  auto* sink = static_cast<BodySink*>(target);
  const size_t bytes = size * count;
  if (bytes > sink->limit - sink->body->size()) {
    sink->overflowed = true;
    return 0;  // fewer bytes than offered ends the transfer
  }
  sink->body->append(data, bytes);
  return bytes;
}

void SetMethodAndBody(CURL* handle, const Hop& hop) {
  if (hop.method == "HEAD") {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    return;
  }
  if (hop.method == "GET" && hop.body.empty()) {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    return;
  }
  if (!hop.body.empty() || hop.method == "POST") {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
    curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, hop.body.c_str());
  }
  if (hop.method != "POST") {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }
}

Result<List> HeaderList(const Request& request) {
  // No request of velm's is big enough to be worth pausing for a
  // "100 Continue" answer, which some services never send.
  List headers;
  if (Status added = AppendHeader(headers, "Expect:"); !added) {
    return Fail(added.error());
  }
  for (const auto& [name, value] : request.headers) {
    // libcurl drops "Name:" with nothing after it; "Name;" is its way of
    // sending a header whose value is empty.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    if (Status added = AppendHeader(headers, line); !added) {
      return Fail(added.error());
    }
  }
  return headers;
}

Error TimedOutBetweenHops(const Hop& hop) {
  return Error::Wrap(fmt::format("{} \"{}\": the request ran out of time", hop.method, hop.url),
                     platform::TimedOut);
}

Result<Reply> Exchange(const Request& request, const Hop& hop, milliseconds left) {
  Result<Easy> easy = NewEasy(request.caBundle);
  if (!easy) {
    return Fail(easy.error());
  }
  Result<List> headers = HeaderList(request);
  if (!headers) {
    return Fail(headers.error());
  }
  CURL* handle = easy->get();
  Reply reply;
  BodySink sink{&reply.response.body, request.maxReplyBytes};
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(handle, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers->get());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &AppendWithinLimit);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::min(request.limits.connect, left).count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  if (!request.useEnvironmentProxy) {
    curl_easy_setopt(handle, CURLOPT_PROXY, "");  // an empty proxy switches off http_proxy and friends
  }
  SetMethodAndBody(handle, hop);
  if (request.redirects == Redirects::AnyOrigin) {
    FollowRedirectsToAnyOrigin(handle, hop.url);  // nothing secret to keep from other hosts
  }

  const CURLcode code = curl_easy_perform(handle);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.response.status);
  const std::string what = fmt::format("{} \"{}\"", hop.method, hop.url);
  if (sink.overflowed) {
    return Fail(Error::Wrap(fmt::format("{}: the reply is larger than {} bytes", what, request.maxReplyBytes),
                            ReplyTooLargeError));
  }
  if (code != CURLE_OK) {
    Error failure = TransferError(code, detail, what);
    // A reply cut short is a reply that failed; one that ran out of time is
    // still a time-out, however much of it had arrived.
    const bool cutShort = reply.response.status != 0 && !failure.Is(platform::TimedOut);
    return Fail(cutShort ? Error::Wrap(failure.Text(), BodyReadError) : failure);
  }
  char* location = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
    reply.location = location;
  }
  return reply;
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Where a redirect may lead under the request's policy; nothing refuses it.
std::optional<Error> RefusedRedirect(const Request& request, const Hop& from, const std::string& to) {
  const std::optional<std::string> fromOrigin = OriginOf(from.url);
  const std::optional<std::string> toOrigin = OriginOf(to);
  const auto refuse = [&](const char* why) {
    return Error::Wrap(
        fmt::format("{} \"{}\": not following the redirect to \"{}\": {}", from.method, from.url, to, why),
        RedirectRefusedError);
  };
  if (!fromOrigin || !toOrigin) {
    return refuse("it is not an address velm can follow");
  }
  if (fromOrigin->starts_with("https:") && !toOrigin->starts_with("https:")) {
    return refuse("it leaves https");
  }
  if (request.redirects == Redirects::SameOrigin && *fromOrigin != *toOrigin) {
    return refuse("the request carries credentials, which stay with their origin");
  }
  return std::nullopt;
}

// A 301, 302 or 303 turns a request with a body into a GET, as browsers do;
// 307 and 308 repeat it as it was.
Hop Redirected(Hop hop, long status, std::string to) {
  if ((status == 303 && hop.method != "HEAD") || ((status == 301 || status == 302) && hop.method == "POST")) {
    hop.method = "GET";
    hop.body.clear();
  }
  hop.url = std::move(to);
  return hop;
}

}  // namespace

Result<Response> Send(const Request& request) {
  const Clock::time_point deadline = Clock::now() + request.limits.total;
  Hop hop{request.method, request.url, request.body};
  for (int redirects = 0;; ++redirects) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left <= milliseconds::zero()) {
      return Fail(TimedOutBetweenHops(hop));
    }
    Result<Reply> reply = Exchange(request, hop, left);
    if (!reply) {
      return Fail(reply.error());
    }
    if (!IsRedirect(reply->response.status) || reply->location.empty()) {
      return std::move(reply->response);
    }
    if (redirects == kMaxRedirects) {
      return Fail(
          fmt::format("{} \"{}\": more than {} redirects", request.method, request.url, kMaxRedirects));
    }
    if (std::optional<Error> refused = RefusedRedirect(request, hop, reply->location)) {
      return Fail(*refused);
    }
    hop = Redirected(std::move(hop), reply->response.status, std::move(reply->location));
  }
}

}  // namespace velm::http
