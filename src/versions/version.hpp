#pragma once
// Semantic versions as SemVer 2.0.0 defines them, read strictly: templates,
// the registry and the developer's tools all publish versions in this form,
// and a lenient reader would let two of them disagree about which is newer.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace velm::versions {

// Longer texts are refused before they are read: no real version comes near.
inline constexpr std::size_t kMaxVersionLength = 256;

// A number of a version: digits without a leading zero that fit in 64 bits.
Result<std::uint64_t> ParseNumber(std::string_view text);

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // the dot-separated identifiers after "-"
  std::vector<std::string> build;       // after "+"; takes no part in precedence

  // Exactly MAJOR.MINOR.PATCH, then optionally "-" and pre-release
  // identifiers, then optionally "+" and build identifiers. No leading "v", no
  // missing part, no leading zero in a number, no empty identifier, only
  // [0-9A-Za-z-] in identifiers, and numbers must fit in 64 bits.
  static Result<Version> Parse(std::string_view text);

  // SemVer precedence. Versions that differ only in build metadata are
  // equivalent, hence a weak ordering.
  friend std::weak_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

}  // namespace velm::versions
