/*
 * Wraps libcurl's global set-up in std::call_once, so concurrent first callers wait for it.
 */
#include "crash/curl_global.hpp"

#include <curl/curl.h>

#include <mutex>

namespace velm {

void EnsureCurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace velm
