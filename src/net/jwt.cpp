/*
 * Turns a compact token into its header and claims as JSON, and reads the expiry out of the
 * claims. Decode splits the text at its dots, decodes the header, checks the algorithm's name and
 * only then decodes the claims. The third segment is counted but never decoded, so a result says
 * nothing about whether the token is genuine.
 */
#include "net/jwt.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "core/base64.hpp"

namespace velm::net::jwt {
namespace {

constexpr std::array<std::string_view, 13> kSigningAlgorithms = {
    "HS256", "HS384", "HS512", "RS256", "RS384", "RS512", "ES256",
    "ES384", "ES512", "PS256", "PS384", "PS512", "EdDSA",
};

// Far beyond any real expiry (some 30 million years), and small enough that
// date arithmetic on it can never overflow.
constexpr double kExpiryLimit = 1e15;

// Keeps empty segments, so "a..b" gives three and an empty text gives one. The views point into
// `text`, which must outlive them.
std::vector<std::string_view> SplitAtDots(std::string_view text) {
  std::vector<std::string_view> segments;
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    // Without a further dot the length is npos minus start, which substr cuts down to the rest of
    // the text.
    segments.push_back(text.substr(start, dot - start));
    if (dot == std::string_view::npos) {
      return segments;
    }
    start = dot + 1;
  }
}

Result<nlohmann::json> DecodeJsonSegment(std::string_view segment, std::string_view name) {
  const Result<std::string> text = core::base64::DecodeUrlSafeUnpadded(segment);
  if (!text) {
    return Fail(fmt::format("token is malformed: the {} is not Base64url text", name));
  }
  // With exceptions off, bad JSON yields a discarded value. That is not an object either, so the
  // one test below covers both cases.
  nlohmann::json value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) {
    return Fail(fmt::format("token is malformed: the {} is not a JSON object", name));
  }
  return value;
}

Status CheckSigningAlgorithm(const nlohmann::json& header) {
  const auto alg = header.find("alg");
  if (alg == header.end() || !alg->is_string()) {
    return Fail("token is unverifiable: the header names no signing algorithm");
  }
  const auto& name = alg->get_ref<const std::string&>();
  if (std::ranges::find(kSigningAlgorithms, name) == kSigningAlgorithms.end()) {
    return Fail(fmt::format("token is unverifiable: unknown signing algorithm \"{}\"", name));
  }
  return {};
}

}  // namespace

Result<Token> Decode(std::string_view compact) {
  const std::vector<std::string_view> segments = SplitAtDots(compact);
  if (segments.size() != 3) {
    return Fail(
        fmt::format("token is malformed: expected 3 dot-separated segments, found {}", segments.size()));
  }
  Result<nlohmann::json> header = DecodeJsonSegment(segments[0], "header");
  if (!header) {
    return Fail(header.error());
  }
  if (Status known = CheckSigningAlgorithm(*header); !known) {
    return Fail(known.error());
  }
  Result<nlohmann::json> claims = DecodeJsonSegment(segments[1], "claims segment");
  if (!claims) {
    return Fail(claims.error());
  }
  return Token{.header = std::move(*header), .claims = std::move(*claims)};
}

std::optional<std::chrono::sys_seconds> Expiry(const nlohmann::json& claims) {
  // A number written as a JSON string, such as "1700000000", counts as no expiry.
  const auto exp = claims.find("exp");
  if (exp == claims.end() || !exp->is_number()) {
    return std::nullopt;
  }
  // Every whole number within the limit is exact in a double.
  const double seconds = std::clamp(std::trunc(exp->get<double>()), -kExpiryLimit, kExpiryLimit);
  // 1700000000.9 arrives here as 1700000000 and 1e300 as 1e15. Without the clamp, converting a
  // double beyond the 64-bit range would be undefined.
  return std::chrono::sys_seconds{std::chrono::seconds{static_cast<std::int64_t>(seconds)}};
}

}  // namespace velm::net::jwt
