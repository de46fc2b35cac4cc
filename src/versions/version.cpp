/*
 * Reads semantic versions strictly and puts them in order. Version::Parse limits the length and
 * adds the quoted text to errors, while ReadVersion takes the text apart from the right: build,
 * pre-release, then the three numbers. Identifiers are kept as text, so the comparison finds out
 * again which are numeric and relies on the reader having refused leading zeros. Build identifiers
 * are stored but not compared.
 */
#include "versions/version.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <tuple>

#include "versions/split.hpp"

namespace velm::versions {
namespace {

bool IsDigits(std::string_view text) {
  // all_of holds for an empty text, so emptiness is tested apart; that is how the middle part of
  // "1..2" is refused.
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool IsIdentifierCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Splits at "." and stops at the first bad identifier, naming its kind with `what`. With
// numbersAreChecked, identifiers made of digits must also pass ParseNumber: "1.0.0-01" is refused,
// "1.0.0+01" is accepted.
Result<std::vector<std::string>> ReadIdentifiers(std::string_view text, std::string_view what,
                                                 bool numbersAreChecked) {
  std::vector<std::string> identifiers;
  for (const std::string_view identifier : SplitAt(text, '.')) {
    if (identifier.empty()) {
      return Fail(fmt::format("empty {} identifier", what));
    }
    if (!std::ranges::all_of(identifier, IsIdentifierCharacter)) {
      return Fail(
          fmt::format("{} identifier {:?} has a character other than 0-9, A-Z, a-z and -", what, identifier));
    }
    if (numbersAreChecked && IsDigits(identifier)) {
      // The value itself is dropped. The check protects CompareIdentifiers, which goes by length
      // and would rank "007" above "10".
      if (Result<std::uint64_t> number = ParseNumber(identifier); !number) {
        return Fail(fmt::format("{} identifier {}", what, number.error().Text()));
      }
    }
    identifiers.emplace_back(identifier);
  }
  return identifiers;
}

Result<Version> ReadVersion(std::string_view text) {
  if (text.empty()) {
    return Fail("the text is empty");
  }
  Version version;
  // The "+" is looked for first because build identifiers may hold "-": "1.0.0+a-b" has a build
  // "a-b" and no pre-release.
  const std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    // For "1.0.0+" the rest is empty, which SplitAt returns as one empty part, so it is refused as
    // an empty identifier.
    Result<std::vector<std::string>> build = ReadIdentifiers(text.substr(plus + 1), "build", false);
    if (!build) {
      return Fail(build.error());
    }
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  // The core has no "-", so the first one starts the pre-release, which may hold more.
  const std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    Result<std::vector<std::string>> prerelease = ReadIdentifiers(text.substr(dash + 1), "pre-release", true);
    if (!prerelease) {
      return Fail(prerelease.error());
    }
    version.prerelease = std::move(*prerelease);
    text = text.substr(0, dash);
  }
  const std::vector<std::string_view> core = SplitAt(text, '.');
  if (core.size() != 3) {
    return Fail("expected MAJOR.MINOR.PATCH");
  }
  const std::string_view names[] = {"major", "minor", "patch"};
  std::uint64_t* const numbers[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < core.size(); ++i) {
    Result<std::uint64_t> number = ParseNumber(core[i]);
    if (!number) {
      return Fail(fmt::format("the {} number {}", names[i], number.error().Text()));
    }
    *numbers[i] = *number;
  }
  return version;
}

// Numeric identifiers carry no leading zeros, so the longer one is larger.
std::weak_ordering CompareIdentifiers(std::string_view a, std::string_view b) {
  const bool aNumeric = IsDigits(a);
  const bool bNumeric = IsDigits(b);
  if (aNumeric && bNumeric) {
    // By length "9" ranks below "10"; at equal length, character order is number order, as in "19"
    // and "21".
    if (a.size() != b.size()) {
      return a.size() <=> b.size();
    }
    return a <=> b;
  }
  if (aNumeric != bNumeric) {
    // A numeric identifier ranks below one with letters: 1.0.0-1 comes before 1.0.0-alpha.
    return aNumeric ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  return a <=> b;
}

std::weak_ordering ComparePrereleases(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // An empty list means a release. The sizes are compared in reverse, so a release against two
  // identifiers gives 2 <=> 0, greater, and two releases are equivalent.
  if (a.empty() || b.empty()) {
    // A release ranks above every pre-release of the same core.
    return b.size() <=> a.size();
  }
  const std::size_t shared = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < shared; ++i) {
    if (const std::weak_ordering order = CompareIdentifiers(a[i], b[i]); order != 0) {
      return order;
    }
  }
  // When all shared identifiers match, the longer list is newer: alpha ranks below alpha.1.
  return a.size() <=> b.size();
}

}  // namespace

Result<std::uint64_t> ParseNumber(std::string_view text) {
  if (!IsDigits(text)) {
    return Fail(fmt::format("{:?} is not a number", text));
  }
  if (text.size() > 1 && text.front() == '0') {
    return Fail(fmt::format("{:?} has a leading zero", text));
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only digits get this far, so range is the one failure left: 18446744073709551615 still fits,
  // one more does not.
  if (error == std::errc::result_out_of_range) {
    return Fail(fmt::format("{:?} is too large", text));
  }
  return value;
}

Result<Version> Version::Parse(std::string_view text) {
  // This message gives the length and not the text, so an overlong input is not echoed back.
  if (text.size() > kMaxVersionLength) {
    return Fail(fmt::format("a version of {} characters is not a semantic version (at most {})", text.size(),
                            kMaxVersionLength));
  }
  Result<Version> version = ReadVersion(text);
  if (!version) {
    return Fail(fmt::format("{:?} is not a semantic version: {}", text, version.error().Text()));
  }
  return version;
}

std::weak_ordering operator<=>(const Version& a, const Version& b) {
  // The numbers are compared in turn, so 1.10.0 ranks above 1.9.9; pre-releases count only when
  // all three are equal.
  if (const auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
      order != 0) {
    return order;
  }
  return ComparePrereleases(a.prerelease, b.prerelease);
}

}  // namespace velm::versions
