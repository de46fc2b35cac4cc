/*
 * Decodes UTF-8 one code point at a time with ICU's U8_NEXT macro, either to drop what a terminal
 * would act on or to tell whether the bytes are well formed.
 */
#include "text/printable.hpp"

#include <unicode/utf8.h>

#include <cstdint>

namespace velm::text {
namespace {

bool IsControl(UChar32 codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0);
}

bool IsSpacing(UChar32 codePoint) {
  return codePoint == '\t' || codePoint == '\n' || codePoint == '\v' || codePoint == '\f' ||
         codePoint == '\r';
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string printable;
  printable.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t next = 0; next < length;) {
    const std::int32_t start = next;
    UChar32 codePoint = 0;
    // Moves next past at least one byte even when the sequence is malformed, so the loop ends.
    U8_NEXT(bytes, next, length, codePoint);  // header-only: no ICU library is loaded
    if (codePoint < 0) {
      continue;  // a malformed sequence
    }
    // Tested before IsControl, which is true for these characters too and would drop them: a tab
    // becomes a space, while an escape sequence loses its ESC byte and keeps its visible rest.
    if (IsSpacing(codePoint)) {
      printable += ' ';
    } else if (!IsControl(codePoint)) {
      printable.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(next - start)));
    }
  }
  return printable;
}

bool IsUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t next = 0; next < length;) {
    UChar32 codePoint = 0;
    U8_NEXT(bytes, next, length, codePoint);
    if (codePoint < 0) {
      return false;
    }
  }
  return true;
}

}  // namespace velm::text
