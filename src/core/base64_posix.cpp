/*
 * Codes whole Base64 blocks with OpenSSL's EVP functions, sizing each buffer for the coder's full
 * output and then trimming it to the real length.
 */
#include <openssl/evp.h>

#include <cstddef>

#include "core/base64_detail.hpp"

namespace velm::core::base64::detail {

std::string EncodeBlocks(std::string_view bytes) {
  // Four characters for each started group of 3 bytes, plus the NUL the coder writes: 5 bytes need
  // 7 / 3 * 4 + 1 = 9.
  std::string encoded((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  encoded.resize(static_cast<std::size_t>(length));
  return encoded;
}

std::optional<std::string> DecodeBlocks(std::string_view padded) {
  std::string decoded(padded.size() / 4 * 3, '\0');
  const int length =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                      reinterpret_cast<const unsigned char*>(padded.data()), static_cast<int>(padded.size()));
  if (length < 0) {
    return std::nullopt;
  }
  // The block coder counts the zero bytes that padding stands for.
  const std::size_t padding = padded.size() - (padded.find_last_not_of('=') + 1);
  // "QUI=" comes back with length 3; less 1 for padding leaves 2 bytes.
  decoded.resize(static_cast<std::size_t>(length) - padding);
  return decoded;
}

}  // namespace velm::core::base64::detail
