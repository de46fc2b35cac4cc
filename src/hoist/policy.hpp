#pragma once
// Who may talk to the hoist: requests addressed to this machine's loopback
// (so a web page cannot reach it through DNS rebinding), and cross-origin
// requests only from pages served on the loopback themselves.
#include <string_view>

namespace velm::hoist {

// Whether a Host header names the loopback: 127.0.0.1, localhost or [::1],
// with or without a port.
bool IsLoopbackHost(std::string_view host);

// Whether a page of `origin` may call the hoist: http or https on
// 127.0.0.1 or localhost, any port.
bool IsAllowedOrigin(std::string_view origin);

// What the cross-origin layer does with a request.
enum class CrossOrigin {
  NotCrossOrigin,  // no Origin, or the request's own: passes untouched
  Allowed,         // passes; the answer names the origin as allowed
  Preflight,       // an allowed origin's OPTIONS: answered by the layer, 204
  Refused,         // 403, before any handler
};

// `origin` is empty when the request has none; `host` is its Host header.
CrossOrigin ClassifyOrigin(std::string_view method, std::string_view host, std::string_view origin);

// What the cross-origin layer allows, as its answers state it.
inline constexpr std::string_view kAllowedMethods = "POST";
inline constexpr std::string_view kAllowedHeaders = "Origin";

}  // namespace velm::hoist
