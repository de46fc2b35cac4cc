/*
 * Translates between raw bytes and two Base64 alphabets on top of a block coder that knows only
 * padded standard text. Decoding checks characters and length first, so that errors can name a
 * position, and hands the coder text in its own form. Encoding runs the blocks first and then
 * swaps the two characters that differ.
 */
#include "core/base64.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/base64_detail.hpp"

namespace velm::core::base64 {
namespace {

constexpr std::string_view kStandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafeAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

Error IllegalAt(std::size_t at) {
  return Error(fmt::format("illegal base64 data at input byte {}", at));
}

// Padded standard text whose characters are already checked.
Result<std::string> DecodeBlocks(std::string_view padded) {
  std::optional<std::string> decoded = detail::DecodeBlocks(padded);
  if (!decoded) {
    // The coder gives no position when it refuses, so byte 0 is reported.
    return Fail(IllegalAt(0));
  }
  return std::move(*decoded);
}

}  // namespace

std::string EncodeUrlSafe(std::string_view bytes) {
  std::string encoded = detail::EncodeBlocks(bytes);
  std::ranges::replace(encoded, '+', '-');
  std::ranges::replace(encoded, '/', '_');
  return encoded;
}

Result<std::string> DecodeStandard(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  std::ranges::copy_if(text, std::back_inserter(compact), [](char c) { return c != '\r' && c != '\n'; });
  const std::size_t dataEnd = compact.find_last_not_of('=') + 1;
  const std::size_t padding = compact.size() - dataEnd;
  // A "=" between data characters is outside the alphabet and refused here; trailing ones start at
  // dataEnd and pass.
  if (const std::size_t bad = compact.find_first_not_of(kStandardAlphabet); bad < dataEnd) {
    return Fail(IllegalAt(bad));
  }
  if (compact.size() % 4 != 0 || padding > 2) {
    // A bad length points at the start of the incomplete group: 6 characters give 6 / 4 * 4 = 4.
    return Fail(IllegalAt(compact.size() % 4 != 0 ? compact.size() / 4 * 4 : dataEnd));
  }
  return DecodeBlocks(compact);
}

Result<std::string> DecodeUrlSafeUnpadded(std::string_view text) {
  if (const std::size_t bad = text.find_first_not_of(kUrlSafeAlphabet); bad != std::string_view::npos) {
    return Fail(IllegalAt(bad));
  }
  // One leftover character carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) {
    return Fail(IllegalAt(text.size() - 1));
  }
  std::string standard(text);
  std::ranges::replace(standard, '-', '+');
  std::ranges::replace(standard, '_', '/');
  // Remainders 2 and 3 get 2 and 1 "="; the outer % 4 turns 4 into 0 for whole groups.
  standard.append((4 - standard.size() % 4) % 4, '=');
  return DecodeBlocks(standard);
}

}  // namespace velm::core::base64
