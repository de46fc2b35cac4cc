// windows.h first: the other header builds on its types.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include "core/base64_detail.hpp"
#include "platform/lazy_library.hpp"

namespace velm::core::base64::detail {
namespace {

// crypt32 is opened on first use: it brings the user interface libraries,
// whose loading would double every run's start, and few runs need Base64.
// Never unloaded.
platform::LazyLibrary& Crypt32() {
  static auto* const library = new platform::LazyLibrary({"crypt32.dll"});
  return *library;
}

bool BinaryToString(const BYTE* data, DWORD size, DWORD flags, LPSTR text, DWORD* length) {
  using Function = BOOL(WINAPI*)(const BYTE*, DWORD, DWORD, LPSTR, DWORD*);
  static const auto function = reinterpret_cast<Function>(Crypt32().Find("CryptBinaryToStringA"));
  return function != nullptr && function(data, size, flags, text, length) != 0;
}

bool StringToBinary(LPCSTR text, DWORD size, DWORD flags, BYTE* data, DWORD* length) {
  using Function = BOOL(WINAPI*)(LPCSTR, DWORD, DWORD, BYTE*, DWORD*, DWORD*, DWORD*);
  static const auto function = reinterpret_cast<Function>(Crypt32().Find("CryptStringToBinaryA"));
  return function != nullptr && function(text, size, flags, data, length, nullptr, nullptr) != 0;
}

}  // namespace

std::string EncodeBlocks(std::string_view bytes) {
  constexpr DWORD kFlags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
  const auto size = static_cast<DWORD>(bytes.size());
  DWORD length = 0;  // with the closing NUL
  if (bytes.empty() || !BinaryToString(data, size, kFlags, nullptr, &length)) {
    return {};
  }
  std::string encoded(length, '\0');
  if (!BinaryToString(data, size, kFlags, encoded.data(), &length)) {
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
  if (!StringToBinary(padded.data(), static_cast<DWORD>(padded.size()), CRYPT_STRING_BASE64,
                      reinterpret_cast<BYTE*>(decoded.data()), &length)) {
    return std::nullopt;
  }
  decoded.resize(length);
  return decoded;
}

}  // namespace velm::core::base64::detail
