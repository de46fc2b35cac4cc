/*
 * Judges a request by its Host and Origin headers alone, with no state. The two checks complement
 * each other: ClassifyOrigin passes any origin that matches the request's Host, whatever name that
 * is, so only IsLoopbackHost can tell that the name is not the loopback's.
 */
#include "hoist/policy.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace velm::hoist {
namespace {

constexpr std::array<std::string_view, 3> kLoopbackNames = {"127.0.0.1", "localhost", "[::1]"};
// The closing colon ends the host name, so a longer name that merely begins with localhost does
// not match.
constexpr std::array<std::string_view, 4> kAllowedOriginPrefixes = {
    "http://127.0.0.1:", "http://localhost:", "https://127.0.0.1:", "https://localhost:"};
constexpr std::size_t kMaxPortDigits = 5;

bool EqualsIgnoringCase(std::string_view left, std::string_view right) {
  return std::ranges::equal(
      left, right, [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
}

bool IsPort(std::string_view digits) {
  return !digits.empty() && digits.size() <= kMaxPortDigits &&
         std::ranges::all_of(digits, [](unsigned char c) { return std::isdigit(c) != 0; });
}

// "http://" or "https://" followed by the request's own Host.
bool IsSameOrigin(std::string_view host, std::string_view origin) {
  for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (origin.size() == scheme.size() + host.size() && origin.starts_with(scheme) &&
        origin.ends_with(host)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  return std::ranges::any_of(kLoopbackNames, [host](std::string_view name) {
    if (host.size() < name.size() || !EqualsIgnoringCase(host.substr(0, name.size()), name)) {
      return false;
    }
    // localhost:9280 leaves ":9280", whose digits are checked; localhostx leaves "x" and is turned
    // down.
    const std::string_view rest = host.substr(name.size());
    return rest.empty() || (rest.front() == ':' && IsPort(rest.substr(1)));
  });
}

bool IsAllowedOrigin(std::string_view origin) {
  return std::ranges::any_of(kAllowedOriginPrefixes,
                             [origin](std::string_view prefix) { return origin.starts_with(prefix); });
}

CrossOrigin ClassifyOrigin(std::string_view method, std::string_view host, std::string_view origin) {
  if (origin.empty() || IsSameOrigin(host, origin)) {
    return CrossOrigin::NotCrossOrigin;
  }
  if (!IsAllowedOrigin(origin)) {
    return CrossOrigin::Refused;
  }
  return method == "OPTIONS" ? CrossOrigin::Preflight : CrossOrigin::Allowed;
}

}  // namespace velm::hoist
