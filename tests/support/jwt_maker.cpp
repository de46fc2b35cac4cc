/*
 * Builds signed tokens by encoding header and claims as Base64url, joining them with a dot and
 * appending the encoded HMAC of that text. The two expiry helpers only choose the claims and leave
 * header and secret to MakeJwt's defaults.
 */
#include "jwt_maker.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <stdexcept>

namespace velm::testing {
namespace {

std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length) == nullptr) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  // The digest is raw bytes and may hold zeros, so its length is passed explicitly.
  return {reinterpret_cast<const char*>(digest), length};
}

}  // namespace

std::string Base64Url(std::string_view bytes) {
  // Four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock appends. A
  // 32-byte digest needs 45, encodes to 44 and is 43 long without its padding.
  std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  encoded.resize(static_cast<std::size_t>(length));
  std::ranges::replace(encoded, '+', '-');
  std::ranges::replace(encoded, '/', '_');
  encoded.erase(encoded.find_last_not_of('=') + 1);
  return encoded;
}

std::string MakeJwt(const nlohmann::json& claims, const nlohmann::json& header, std::string_view secret) {
  const std::string signingInput = Base64Url(header.dump()) + "." + Base64Url(claims.dump());
  return signingInput + "." + Base64Url(HmacSha256(secret, signingInput));
}

std::string JwtExpiringIn(std::chrono::seconds fromNow, const std::string& userId) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Whole seconds, as "exp" counts them; the fraction is cut off.
  const auto exp = std::chrono::duration_cast<std::chrono::seconds>(now + fromNow).count();
  return MakeJwt({{"userid", userId}, {"exp", exp}});
}

std::string JwtWithoutExpiry(const std::string& userId) {
  return MakeJwt({{"userid", userId}});
}

}  // namespace velm::testing
