#pragma once
// Base64 in the two alphabets velm meets: the standard one of integrity
// strings (RFC 4648 section 4) and the URL-safe one of tokens and digests
// (section 5), the same on every system: only the block coding is the
// system's own (base64_detail.hpp).
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace velm::core::base64 {

// URL-safe text with "=" padding, as usage identifiers carry digests.
std::string EncodeUrlSafe(std::string_view bytes);

// Standard text with its padding; line breaks anywhere are skipped. A bad
// character or length is "illegal base64 data at input byte N".
Result<std::string> DecodeStandard(std::string_view text);
// URL-safe text without padding, as tokens write their segments.
Result<std::string> DecodeUrlSafeUnpadded(std::string_view text);

}  // namespace velm::core::base64
