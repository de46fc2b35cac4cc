#include "project/product_name.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <cstdint>
#include <memory>

#include <re2/re2.h>

#include "core/errors.hpp"

namespace velm::project {
namespace {

constexpr char kTransliteration[] = "Any-Latin; Latin-ASCII";

bool IsKeptAscii(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Built once and never destroyed (a background thread may still convert a
// name at exit); callers transliterate with clones, as ICU transliterators
// keep per-instance caches.
Result<std::unique_ptr<icu::Transliterator>> NewTransliterator() {
  struct Prototype {
    const icu::Transliterator* transliterator = nullptr;
    UErrorCode status = U_ZERO_ERROR;
  };
  static const Prototype prototype = [] {
    Prototype made;
    made.transliterator = icu::Transliterator::createInstance(kTransliteration, UTRANS_FORWARD, made.status);
    return made;
  }();
  if (U_FAILURE(prototype.status) || prototype.transliterator == nullptr) {
    return Fail(fmt::format("loading the transliteration \"{}\": {}", kTransliteration,
                            u_errorName(prototype.status)));
  }
  return std::unique_ptr<icu::Transliterator>(prototype.transliterator->clone());
}

icu::UnicodeString TrimWhiteSpace(const icu::UnicodeString& text) {
  int32_t start = 0;
  int32_t end = text.length();
  while (start < end && u_isUWhiteSpace(text.char32At(start))) {
    start = text.moveIndex32(start, 1);
  }
  while (end > start && u_isUWhiteSpace(text.char32At(text.moveIndex32(end, -1)))) {
    end = text.moveIndex32(end, -1);
  }
  return {text, start, end - start};
}

// Made before transliteration, so these characters get their own meaning
// rather than whatever ASCII form the transliterator would pick for them.
icu::UnicodeString ReplaceSymbols(const icu::UnicodeString& text) {
  icu::UnicodeString replaced;
  for (int32_t index = 0; index < text.length(); index = text.moveIndex32(index, 1)) {
    const UChar32 c = text.char32At(index);
    switch (c) {
      case U'"':
      case U'\'':
      case U'\u2019':
        break;
      case U'\u2012':
      case U'\u2013':
      case U'\u2014':
      case U'\u2015':
        replaced.append(UChar32{U'-'});
        break;
      case U'&':
        replaced.append(icu::UnicodeString(u"and"));
        break;
      case U'@':
        replaced.append(icu::UnicodeString(u"at"));
        break;
      default:
        replaced.append(c);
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
  Result<std::unique_ptr<icu::Transliterator>> transliterator = NewTransliterator();
  if (!transliterator) {
    return Fail(transliterator.error());
  }
  const icu::UnicodeString typed = icu::UnicodeString::fromUTF8(
      icu::StringPiece(productName.data(), static_cast<int32_t>(productName.size())));
  icu::UnicodeString name = ReplaceSymbols(TrimWhiteSpace(typed));
  (*transliterator)->transliterate(name);
  name.toLower(icu::Locale::getRoot());
  std::string utf8;
  name.toUTF8String(utf8);
  return KeepPackageNameCharacters(utf8);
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
