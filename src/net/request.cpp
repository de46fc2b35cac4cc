/*
 * Builds an http::Request from the running app's connect and total limits and the settings' CA
 * bundle, leaving headers and body empty for the caller to fill.
 */
#include "net/request.hpp"

#include "core/app.hpp"
#include "core/settings.hpp"

namespace velm::net {

http::Request ServiceRequest(std::string method, std::string url, http::Redirects redirects) {
  const core::NetworkLimits& limits = core::App::Current().Limits();
  return http::Request{
      .method = std::move(method),
      .url = std::move(url),
      .headers = {},
      .body = {},
      .limits = {.connect = limits.connect, .total = limits.request},
      .redirects = redirects,
      .caBundle = core::settings::CaBundle(),
  };
}

}  // namespace velm::net
