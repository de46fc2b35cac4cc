// libcurl, opened on first use instead of at start-up.
//
// libcurl brings some thirty shared libraries with it (TLS, HTTP/2, IDN,
// Kerberos, LDAP, ...; on Windows, Schannel's crypt32 and the user interface
// libraries it loads); velm defines the few libcurl functions it calls, and
// each forwards to the real one of libcurl.so.4, or of the libcurl.dll beside
// velm.exe (platform::LazyLibrary).
#include <curl/curl.h>

#include <cstdarg>
#include <string>

#include "platform/lazy_library.hpp"

namespace {

velm::platform::LazyLibrary& Curl() {
#ifdef _WIN32
  static auto* const library = new velm::platform::LazyLibrary({"libcurl.dll"});  // never unloaded
#else
  static auto* const library = new velm::platform::LazyLibrary({"libcurl.so.4"});  // never unloaded
#endif
  return *library;
}

// The text a failed load leaves, for curl_easy_strerror to give.
const char* LoadError() {
  thread_local std::string error;
  error = Curl().LoadError();
  return error.c_str();
}

// Every option value is a long, a pointer or a curl_off_t: on the platforms
// velm builds for, each travels in one 64-bit argument slot, so it can be
// passed on unchanged whatever its type.
template <class Option>
CURLcode ForwardOneArgument(const char* name, CURL* handle, Option option, va_list args) {
  using Real = CURLcode (*)(CURL*, Option, ...);
  const auto real = reinterpret_cast<Real>(Curl().Find(name));
  if (real == nullptr) {
    return CURLE_FAILED_INIT;
  }
  return real(handle, option, va_arg(args, void*));
}

}  // namespace

#undef curl_easy_setopt
#undef curl_easy_getinfo

VELM_LAZY_FUNCTION(Curl(), CURLE_FAILED_INIT, CURLcode, curl_global_init, (long flags), (flags))
VELM_LAZY_FUNCTION(Curl(), nullptr, CURL*, curl_easy_init, (), ())
VELM_LAZY_FUNCTION(Curl(), , void, curl_easy_cleanup, (CURL * handle), (handle))
VELM_LAZY_FUNCTION(Curl(), CURLE_FAILED_INIT, CURLcode, curl_easy_perform, (CURL * handle), (handle))
VELM_LAZY_FUNCTION(Curl(), LoadError(), const char*, curl_easy_strerror, (CURLcode code), (code))
VELM_LAZY_FUNCTION(Curl(), nullptr, curl_slist*, curl_slist_append, (curl_slist * list, const char* text),
                   (list, text))
VELM_LAZY_FUNCTION(Curl(), , void, curl_slist_free_all, (curl_slist * list), (list))
VELM_LAZY_FUNCTION(Curl(), nullptr, CURLU*, curl_url, (), ())
VELM_LAZY_FUNCTION(Curl(), , void, curl_url_cleanup, (CURLU * handle), (handle))
VELM_LAZY_FUNCTION(Curl(), CURLUE_OUT_OF_MEMORY, CURLUcode, curl_url_set,
                   (CURLU * handle, CURLUPart part, const char* content, unsigned int flags),
                   (handle, part, content, flags))
VELM_LAZY_FUNCTION(Curl(), CURLUE_OUT_OF_MEMORY, CURLUcode, curl_url_get,
                   (CURLU * handle, CURLUPart part, char** content, unsigned int flags),
                   (handle, part, content, flags))
VELM_LAZY_FUNCTION(Curl(), , void, curl_free, (void* pointer), (pointer))

extern "C" CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  va_list args;
  va_start(args, option);
  const CURLcode code = ForwardOneArgument("curl_easy_setopt", handle, option, args);
  va_end(args);
  return code;
}

extern "C" CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  va_list args;
  va_start(args, info);
  const CURLcode code = ForwardOneArgument("curl_easy_getinfo", handle, info, args);
  va_end(args);
  return code;
}
