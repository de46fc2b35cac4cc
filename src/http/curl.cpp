/*
 * Wraps libcurl's transfers, header lists and URL parser in owning types and the program's own
 * errors. A transfer starts at NewEasy, which sets the common options with redirects off;
 * FollowRedirectsToAnyOrigin then turns them on for a handle that needs them. The URL functions
 * share Parse and Part, so they agree on what counts as a URL.
 */
#include "http/curl.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace velm::http {
namespace {

// curl_global_init must run before the first handle exists and must not race
// with itself. Its clean-up never runs: transfers may still be in flight on
// detached threads while the process exits.
void EnsureGlobalInit() {
  static std::once_flag once;
  // A second thread arriving during the first call waits here until the initialisation is done.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> Part(CURLU* url, CURLUPart part, unsigned int flags) {
  char* text = nullptr;
  // libcurl allocates the text, so it is copied and given back with curl_free; a part the URL
  // lacks comes out as nullopt.
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) {
    return std::nullopt;
  }
  std::string copy(text);
  curl_free(text);
  return copy;
}

Url Parse(const std::string& text) {
  Url url(curl_url());
  // With no flags set, libcurl neither guesses a scheme nor accepts one it does not support, so
  // "example.com" alone fails. Callers see a failure as a null Url.
  if (url && curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    url.reset();
  }
  return url;
}

std::string LowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

Result<Easy> NewEasy(const std::string& caBundle) {
  EnsureGlobalInit();
  Easy easy(curl_easy_init());
  if (!easy) {
    return Fail("could not create an HTTP transfer");
  }
  CURL* handle = easy.get();
  // Keeps libcurl from using signals for timeouts, which is unsafe in a program with several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 demands that the certificate names the host asked for.
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // An empty path leaves libcurl's default certificate bundle in force.
  if (!caBundle.empty()) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, caBundle.c_str());
  }
  return easy;
}

void FollowRedirectsToAnyOrigin(CURL* handle, const std::string& url) {
  constexpr long kMaxRedirects = 10;
  const bool secure = OriginOf(url).value_or("").starts_with("https:");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  // A transfer begun over https may not be redirected to plain http.
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
}

Status AppendHeader(List& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) {
    // Names the header without its value, which may be a credential: "Authorization: x" is
    // reported as "Authorization".
    return Fail("could not add the header " + line.substr(0, line.find(':')));
  }
  (void)list.release();  // `grown` now owns the old nodes
  list.reset(grown);
  return {};
}

Error TransferError(CURLcode code, const char* detail, const std::string& what) {
  // The detail may be null or empty, in which case libcurl's general text for the code is used.
  const std::string reason = (detail != nullptr && *detail != '\0') ? detail : curl_easy_strerror(code);
  std::string text = fmt::format("{}: {}", what, reason);
  // These codes wrap a platform error so that callers can tell the kinds apart without reading the
  // text.
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return Error::Wrap(std::move(text), platform::TimedOut);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Error::Wrap(std::move(text), platform::HostNotFound);
    case CURLE_COULDNT_CONNECT:
      return Error::Wrap(std::move(text), platform::ConnectionRefused);
    default:
      return Error(std::move(text));
  }
}

std::optional<std::string> UrlText(CURLU* url) {
  return Part(url, CURLUPART_URL, 0);
}

std::optional<std::string> CanonicalUrl(const std::string& text) {
  const Url url = Parse(text);
  return url ? UrlText(url.get()) : std::nullopt;
}

std::optional<std::string> ResolveReference(const std::string& base, const std::string& reference) {
  const Url url = Parse(base);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  return UrlText(url.get());
}

// A returned text is the reason for refusal; nullopt means the address is fit.
std::optional<std::string> WhyNotHttpAddress(std::string_view text) {
  const bool unfit = std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // The unsigned comparison keeps bytes above 0x7f from counting as negative and so as control
    // characters. A zero byte is caught here, before Parse's c_str() would cut the text short at
    // it.
    return byte <= ' ' || byte == 0x7f;
  });
  if (unfit) {
    return "it holds a control character or a space";
  }
  const Url url = Parse(std::string(text));
  if (!url) {
    return "it is not a URL";
  }
  const std::optional<std::string> scheme = Part(url.get(), CURLUPART_SCHEME, 0);
  if (!scheme || (LowerCase(*scheme) != "http" && LowerCase(*scheme) != "https")) {
    return "it is not an http or https address";
  }
  if (Part(url.get(), CURLUPART_HOST, 0).value_or("").empty()) {
    return "it names no host";
  }
  return std::nullopt;
}

std::optional<std::string> OriginOf(const std::string& text) {
  const Url url = Parse(text);
  if (!url) {
    return std::nullopt;
  }
  const std::optional<std::string> scheme = Part(url.get(), CURLUPART_SCHEME, 0);
  const std::optional<std::string> host = Part(url.get(), CURLUPART_HOST, 0);
  const std::optional<std::string> port = Part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) {
    return std::nullopt;
  }
  return LowerCase(*scheme) + "://" + LowerCase(*host) + ":" + *port;
}

}  // namespace velm::http
