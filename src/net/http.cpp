/*
 * Performs one blocking HTTP exchange and supplies the handle setup, header list and error helpers
 * that other transfers share. Send takes a handle from NewEasy, builds the header list, sets the
 * method, body and limits, then lets libcurl append the response to a string. The handle points
 * into the request, the response and local buffers, so these must stay alive until
 * curl_easy_perform returns. Each call has its own handle, so connections are not reused between
 * calls.
 */
#include "net/http.hpp"

#include <fmt/format.h>

#include "cli/errors.hpp"
#include "cli/settings.hpp"
#include "crash/curl_global.hpp"
#include "net/http_curl.hpp"

namespace velm::net {

const Error BodyReadError("the response body could not be read");

namespace curl {

Result<Easy> NewEasy() {
  // Must come before curl_easy_init, which would otherwise run the global set-up itself, and that
  // is not thread-safe in every libcurl build.
  EnsureCurlGlobalInit();
  Easy easy(curl_easy_init());
  if (!easy) {
    return Fail("could not create an HTTP transfer");
  }
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 demands that the certificate's name match the host.
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  if (const std::string& bundle = settings::CaBundle(); !bundle.empty()) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, bundle.c_str());
  }
  return easy;
}

Status AppendHeader(List& list, const std::string& line) {
  // On failure libcurl returns null and leaves the old list alone, so `list` still owns it.
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) {
    // Only the name goes into the message, never the value: "Accept: text/plain" is reported as
    // "Accept".
    return Fail("could not add the header " + line.substr(0, line.find(':')));
  }
  (void)list.release();  // `grown` now owns the old nodes
  list.reset(grown);
  return {};
}

// Prefers the handle's detailed message and falls back to libcurl's general text for the code when
// `detail` is null or empty.
Error TransferError(CURLcode code, const char* detail, const std::string& what) {
  const std::string reason = (detail != nullptr && *detail != '\0') ? detail : curl_easy_strerror(code);
  std::string text = fmt::format("{}: {}", what, reason);
  if (code == CURLE_OPERATION_TIMEDOUT) {
    return Error::Wrap(std::move(text), TimeoutError);
  }
  return Error(std::move(text));
}

}  // namespace curl

namespace {

// Called once per piece of the body. Returning any other count than the one received makes libcurl
// abort the transfer.
size_t AppendToString(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

void SetMethodAndBody(CURL* handle, const HttpRequest& request) {
  if (request.method == "HEAD") {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    return;
  }
  if (request.method == "GET" && request.body.empty()) {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    return;
  }
  if (!request.body.empty() || request.method == "POST") {
    // The size has to be set before the copy: libcurl then copies exactly that many bytes, whereas
    // without it the body would end at its first NUL.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
  }
  // This replaces only the verb. A PUT with a body is set up as a POST and renamed, and a DELETE
  // without one is a renamed GET.
  if (request.method != "POST") {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

void SetLimits(CURL* handle, const HttpRequest& request) {
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalTimeout.count()));
  if (!request.useEnvironmentProxy) {
    // An empty proxy text switches off http_proxy and friends.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
  }
}

}  // namespace

Result<HttpResponse> Send(const HttpRequest& request) {
  Result<curl::Easy> easy = curl::NewEasy();
  if (!easy) {
    return Fail(easy.error());
  }
  CURL* handle = easy->get();
  curl::List headers;
  for (const auto& [name, value] : request.headers) {
    // libcurl drops "Name:" with nothing after it; "Name;" is its way of
    // sending a header whose value is empty.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    if (Status added = curl::AppendHeader(headers, line); !added) {
      return Fail(added.error());
    }
  }
  HttpResponse response;
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &AppendToString);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
  SetMethodAndBody(handle, request);
  SetLimits(handle, request);

  const CURLcode code = curl_easy_perform(handle);
  // Read even after a failure, because a non-zero status is what tells a broken body from a server
  // that never answered.
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  if (code == CURLE_OK) {
    return response;
  }
  Error failure = curl::TransferError(code, detail, fmt::format("{} \"{}\"", request.method, request.url));
  if (response.status != 0) {
    return Fail(Error::Wrap(failure.Text(), BodyReadError));
  }
  return Fail(failure);
}

}  // namespace velm::net
