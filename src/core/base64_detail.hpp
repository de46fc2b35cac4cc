#pragma once
// The block coder behind base64.hpp, each system's own: base64.cpp checks
// the text and picks the alphabet, so both systems refuse the same input
// with the same message.
#include <optional>
#include <string>
#include <string_view>

namespace velm::core::base64::detail {

// Standard Base64 of `bytes` with its padding and no line break; empty when
// the system's coder cannot be had.
std::string EncodeBlocks(std::string_view bytes);
// The bytes of standard text whose characters, padding and length are
// already checked; nothing when the system's coder cannot be had.
std::optional<std::string> DecodeBlocks(std::string_view padded);

}  // namespace velm::core::base64::detail
