#pragma once
// Real JSON Web Tokens for tests: a chosen header and claims, signed with
// HMAC-SHA256 the way an account service would.
#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velm::testing {

// Unpadded Base64url.
std::string Base64Url(std::string_view bytes);

// "header.claims.signature". The signature is HS256 over the first two
// segments, whatever `header` claims.
std::string MakeJwt(const nlohmann::json& claims,
                    const nlohmann::json& header = {{"alg", "HS256"}, {"typ", "JWT"}},
                    std::string_view secret = "velm-test-secret");

// A token whose "exp" lies `fromNow` ahead of the clock (behind it when negative).
std::string JwtExpiringIn(std::chrono::seconds fromNow, const std::string& userId = "user-1");

// A token without an "exp" claim.
std::string JwtWithoutExpiry(const std::string& userId = "user-1");

}  // namespace velm::testing
