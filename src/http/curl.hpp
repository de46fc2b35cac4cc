#pragma once
// The libcurl pieces every transfer of velm shares (single requests, the
// crash-report transport, downloads): one owner per handle, the process-wide
// set-up, the TLS and protocol policy, and the URL helpers.
//
// libcurl itself is opened on first use (curl_lazy.cpp), so a run that never
// goes online does not pay for loading it.
#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace velm::http {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// A fresh handle with the library initialised, certificates checked against
// the system's store or `caBundle` when it is not empty, only HTTP and HTTPS
// allowed, no redirects followed (the caller decides), and no signals
// (transfers run on many threads).
Result<Easy> NewEasy(const std::string& caBundle);

// Lets libcurl follow up to ten redirects to any origin, but never from
// https to http: for transfers that carry nothing secret.
void FollowRedirectsToAnyOrigin(CURL* handle, const std::string& url);

// Appends one "Name: value" header; a failed allocation is an error.
Status AppendHeader(List& list, const std::string& line);

// The failure of a transfer as an error value: "<what>: <reason>", with the
// condition (platform::TimedOut, HostNotFound, ConnectionRefused) as its
// cause when it was one of those.
Error TransferError(CURLcode code, const char* detail, const std::string& what);

// The text of a URL handle, in libcurl's canonical form.
std::optional<std::string> UrlText(CURLU* url);
// `text` as an absolute URL in canonical form; nothing when it is not one.
std::optional<std::string> CanonicalUrl(const std::string& text);
// RFC 3986 reference resolution of `reference` against `base`.
std::optional<std::string> ResolveReference(const std::string& base, const std::string& reference);
// Why `text` is not an address velm may fetch a file from: nothing for an
// absolute http or https URL with a host that holds no control character,
// space or NUL byte anywhere (libcurl would stop reading at a NUL and fetch,
// and name a file after, an address other than the text).
std::optional<std::string> WhyNotHttpAddress(std::string_view text);
// "scheme://host:port" of an absolute URL, in lower case, with the scheme's
// default port filled in; nothing when the text is not an absolute URL.
std::optional<std::string> OriginOf(const std::string& url);

}  // namespace velm::http
