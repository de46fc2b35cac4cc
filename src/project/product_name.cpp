#include "project/product_name.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include <re2/re2.h>

#include "core/errors.hpp"
#include "text/unicode.hpp"

namespace velm::project {
namespace {

bool IsKeptAscii(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string_view TrimAsciiWhiteSpace(std::string_view text) {
  constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

// Made before transliteration, so these characters get their own meaning
// rather than whatever ASCII form the transliterator would pick for them.
// Their UTF-8 forms never occur inside another character's, so the text can
// be scanned byte by byte.
std::string ReplaceSymbols(std::string_view text) {
  std::string replaced;
  replaced.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("\u2019")) {
      at += 2;
    } else if (rest.size() > 2 && rest.starts_with("\xe2\x80") &&
               static_cast<unsigned char>(rest[2]) >= 0x92 && static_cast<unsigned char>(rest[2]) <= 0x95) {
      replaced += '-';  // U+2012 to U+2015, the dashes
      at += 2;
    } else if (text[at] == '&') {
      replaced += "and";
    } else if (text[at] == '@') {
      replaced += "at";
    } else if (text[at] != '"' && text[at] != '\'') {
      replaced += text[at];
    }
  }
  return replaced;
}

// Steps on bytes: after lower-casing, only ASCII letters, digits, "-" and
// "_" survive; every other byte (each byte of a character left non-ASCII
// too) becomes "-", and runs of "-" collapse into one.
std::string KeepPackageNameCharacters(const std::string& utf8) {
  std::string kept;
  kept.reserve(utf8.size());
  for (const char c : utf8) {
    const char mapped = IsKeptAscii(c) ? c : '-';
    if (mapped == '-' && !kept.empty() && kept.back() == '-') {
      continue;
    }
    kept += mapped;
  }
  const std::size_t first = kept.find_first_not_of("-_");
  if (first == std::string::npos) {
    return {};
  }
  const std::size_t last = kept.find_last_not_of("-_");
  return kept.substr(first, last - first + 1);
}

}  // namespace

Result<std::string> PackageNameOf(std::string_view productName) {
  if (productName.size() > kMaxProductNameBytes) {
    return Fail(fmt::format("the product name is longer than {} bytes", kMaxProductNameBytes));
  }
  const std::string replaced = ReplaceSymbols(TrimAsciiWhiteSpace(productName));
  // Text that is not UTF-8 cannot be transliterated; its bytes become "-"
  // like any other character without an ASCII form.
  std::string ascii = text::unicode::ToLatinAscii(replaced).value_or(replaced);
  std::ranges::transform(ascii, ascii.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return KeepPackageNameCharacters(ascii);
}

std::optional<Error> validateProductName(const std::string& productName) {
  static const RE2 kTypedName(R"([0-9A-Za-z\s\-]+)");
  if (productName.empty()) {
    return core::ProductNameRequiredError;
  }
  if (!RE2::FullMatch(productName, kTypedName)) {
    return core::ProductNameInvalidError;
  }
  return std::nullopt;
}

}  // namespace velm::project
