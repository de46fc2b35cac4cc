#pragma once
// A small decoder for JSON Web Tokens in compact form. It reads the header and
// the claims and checks nothing else: the Vorn service verifies signatures,
// velm only needs to know when its token runs out.
#include <chrono>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace velm::net::jwt {

struct Token {
  nlohmann::json header;  // a JSON object
  nlohmann::json claims;  // a JSON object
};

// Splits `compact` into its three Base64url segments and decodes the header
// and the claims. The header's "alg" must name a standard signing algorithm
// ("none" is refused). Error texts never quote the token.
Result<Token> Decode(std::string_view compact);

// The "exp" claim as a point in time, a fraction of a second cut off; none
// when the claim is absent or not a number.
std::optional<std::chrono::sys_seconds> Expiry(const nlohmann::json& claims);

}  // namespace velm::net::jwt
