// windows.h first: the other header builds on its types.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include "core/base64_detail.hpp"

namespace velm::core::base64::detail {

std::string EncodeBlocks(std::string_view bytes) {
  constexpr DWORD kFlags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
  const auto size = static_cast<DWORD>(bytes.size());
  DWORD length = 0;  // with the closing NUL
  if (bytes.empty() || !::CryptBinaryToStringA(data, size, kFlags, nullptr, &length)) {
    return {};
  }
  std::string encoded(length, '\0');
  if (!::CryptBinaryToStringA(data, size, kFlags, encoded.data(), &length)) {
    return {};
  }
  encoded.resize(length);  // now without the NUL
  return encoded;
}

std::optional<std::string> DecodeBlocks(std::string_view padded) {
  if (padded.empty()) {
    return std::string();  // a length of 0 would have the coder look for a NUL
  }
  std::string decoded(padded.size() / 4 * 3, '\0');
  auto length = static_cast<DWORD>(decoded.size());
  if (!::CryptStringToBinaryA(padded.data(), static_cast<DWORD>(padded.size()), CRYPT_STRING_BASE64,
                              reinterpret_cast<BYTE*>(decoded.data()), &length, nullptr, nullptr)) {
    return std::nullopt;
  }
  decoded.resize(length);
  return decoded;
}

}  // namespace velm::core::base64::detail
