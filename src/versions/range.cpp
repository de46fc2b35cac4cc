/*
 * Parses version ranges such as ">=1.2.0 <2.x || 3.1.x" and tests versions against them. The text
 * is split at "||" into alternatives, each a list of terms that must all hold, and a term holds
 * when one of its comparisons does. Wildcards are turned into plain comparisons while parsing, so
 * Contains never meets one. The first error found ends the parse, and Range::Parse puts the whole
 * range text in front of it.
 */
#include "versions/range.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

#include "versions/split.hpp"

namespace velm::versions {
namespace {

// Only the small letter counts: a part written "X" or "*" is left for Version::Parse to judge.
constexpr std::string_view kWildcard = "x";

// The versions a wildcard covers: from `low` up to, not including, `high`.
struct Span {
  Version low;
  // The first release after the span. Using it as an excluded end avoids having to name a highest
  // patch number.
  Version high;
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// A whole run of these is taken as one operator, so "=>" reaches ParseOperator in one piece and is
// refused there.
bool IsOperatorCharacter(char c) {
  return c == '<' || c == '>' || c == '=' || c == '!';
}

Version ReleaseAt(std::uint64_t major, std::uint64_t minor) {
  Version version;
  version.major = major;
  version.minor = minor;
  return version;
}

// Adding 1 to the largest 64-bit value would wrap to 0 and put the end of the span below its
// start.
Result<std::uint64_t> NextNumber(std::uint64_t number, std::string_view text) {
  if (number == std::numeric_limits<std::uint64_t>::max()) {
    return Fail(fmt::format("{:?} is too large for a wildcard", text));
  }
  return number + 1;
}

// The span of "M.x", "M.x.x" or "M.N.x"; nothing when `text` holds no
// wildcard and is to be read as a plain version.
Result<std::optional<Span>> ParseWildcard(std::string_view text) {
  // Without this test the x in "1.2.3-a.x" would be taken for a wildcard, since the text is split
  // at every dot.
  if (text.find_first_of("-+") != std::string_view::npos) {
    return std::nullopt;  // a pre-release or build part: only plain versions have one
  }
  const std::vector<std::string_view> parts = SplitAt(text, '.');
  if (std::ranges::find(parts, kWildcard) == parts.end()) {
    return std::nullopt;
  }
  // True for "1.x" and "1.x.x". A number after the wildcard, as in "1.x.3", fits neither this nor
  // the next test and is refused, as are a lone "x" and "1.2.3.x".
  const bool minorIsWild = parts.size() >= 2 && parts[1] == kWildcard &&
                           (parts.size() == 2 || (parts.size() == 3 && parts[2] == kWildcard));
  const bool patchIsWild = parts.size() == 3 && parts[1] != kWildcard && parts[2] == kWildcard;
  if (!minorIsWild && !patchIsWild) {
    return Fail(fmt::format("{:?}: x may stand only for the minor number, the patch number or both", text));
  }
  Result<std::uint64_t> major = ParseNumber(parts[0]);
  if (!major) {
    return Fail(fmt::format("{:?}: the major number {}", text, major.error().Text()));
  }
  if (minorIsWild) {
    Result<std::uint64_t> nextMajor = NextNumber(*major, text);
    if (!nextMajor) {
      return Fail(nextMajor.error());
    }
    // "1.x" runs from 1.0 up to, not including, 2.0.
    return Span{ReleaseAt(*major, 0), ReleaseAt(*nextMajor, 0)};
  }
  Result<std::uint64_t> minor = ParseNumber(parts[1]);
  if (!minor) {
    return Fail(fmt::format("{:?}: the minor number {}", text, minor.error().Text()));
  }
  Result<std::uint64_t> nextMinor = NextNumber(*minor, text);
  if (!nextMinor) {
    return Fail(nextMinor.error());
  }
  // "1.2.x" runs from 1.2 up to, not including, 1.3.
  return Span{ReleaseAt(*major, *minor), ReleaseAt(*major, *nextMinor)};
}

}  // namespace

Result<Range> Range::Parse(std::string_view text) {
  if (text.size() > kMaxRangeLength) {
    return Fail(fmt::format("a version range of {} characters is refused (at most {})", text.size(),
                            kMaxRangeLength));
  }
  Range range;
  for (const std::string_view alternativeText : SplitAt(text, std::string_view("||"))) {
    Result<Alternative> alternative = ParseAlternative(alternativeText);
    if (!alternative) {
      return Fail(Error::Wrap(fmt::format("invalid version range {:?}: {}", text, alternative.error().Text()),
                              alternative.error()));
    }
    range.alternatives_.push_back(std::move(*alternative));
  }
  return range;
}

// The nesting is or, and, or: one alternative is enough, all its terms must hold, and one
// comparison satisfies a term.
bool Range::Contains(const Version& version) const {
  return std::ranges::any_of(alternatives_, [&](const Alternative& alternative) {
    return std::ranges::all_of(alternative, [&](const Term& term) {
      return std::ranges::any_of(term,
                                 [&](const Comparison& comparison) { return comparison.Holds(version); });
    });
  });
}

bool Range::Comparison::Holds(const Version& candidate) const {
  switch (op) {
    case Operator::Less:
      return candidate < version;
    case Operator::LessOrEqual:
      return candidate <= version;
    case Operator::Greater:
      return candidate > version;
    case Operator::GreaterOrEqual:
      return candidate >= version;
    case Operator::Equal:
      return candidate == version;
    case Operator::NotEqual:
      return candidate != version;
  }
  // Reaching this is undefined behaviour, so a new operator needs a case here and in
  // ParseComparison.
  std::unreachable();
}

Result<Range::Alternative> Range::ParseAlternative(std::string_view text) {
  Alternative alternative;
  std::size_t at = 0;
  const auto skipBlanks = [&] {
    while (at < text.size() && IsBlank(text[at])) {
      ++at;
    }
  };
  const auto takeWhile = [&](auto belongs) {
    const std::size_t start = at;
    while (at < text.size() && belongs(text[at])) {
      ++at;
    }
    return text.substr(start, at - start);
  };
  // Each round starts on a character that is not blank and consumes it as operator or version, so
  // the loop moves on. A version runs to the next blank: ">= 1.2.0 <2.0.0" gives two comparisons,
  // but ">=1.2.0<2.0.0" gives one with the version text "1.2.0<2.0.0".
  for (skipBlanks(); at < text.size(); skipBlanks()) {
    const std::string_view operatorText = takeWhile(IsOperatorCharacter);
    skipBlanks();
    const std::string_view versionText = takeWhile([](char c) { return !IsBlank(c); });
    // Happens only when the text ends after an operator, as in "1.2.0 >=".
    if (versionText.empty()) {
      return Fail(fmt::format("the operator {:?} has no version", operatorText));
    }
    Result<Operator> op = ParseOperator(operatorText);
    if (!op) {
      return Fail(op.error());
    }
    Result<std::vector<Term>> terms = ParseComparison(*op, versionText);
    if (!terms) {
      return Fail(terms.error());
    }
    std::ranges::move(*terms, std::back_inserter(alternative));
  }
  // An empty list must not get through: Contains asks whether all terms hold, which is true of no
  // terms, so the range would match every version.
  if (alternative.empty()) {
    return Fail("an alternative without a comparison");
  }
  return alternative;
}

Result<Range::Operator> Range::ParseOperator(std::string_view text) {
  static constexpr std::pair<std::string_view, Operator> kOperators[] = {
      {"", Operator::Equal},
      {"=", Operator::Equal},
      {"!=", Operator::NotEqual},
      {"<", Operator::Less},
      {"<=", Operator::LessOrEqual},
      {">", Operator::Greater},
      {">=", Operator::GreaterOrEqual},
  };
  const auto* found = std::ranges::find(kOperators, text, &std::pair<std::string_view, Operator>::first);
  if (found == std::end(kOperators)) {
    return Fail(fmt::format("unknown operator {:?}", text));
  }
  return found->second;
}

// Gives the terms that together stand for one comparison: one for a plain version, and one or two
// for a wildcard.
Result<std::vector<Range::Term>> Range::ParseComparison(Operator op, std::string_view versionText) {
  Result<std::optional<Span>> wildcard = ParseWildcard(versionText);
  if (!wildcard) {
    return Fail(wildcard.error());
  }
  // Moves the version out of its source, so each end of a span may be used only once per case.
  const auto single = [](Operator bound, Version& version) {
    return Term{Comparison{bound, std::move(version)}};
  };
  if (!*wildcard) {
    Result<Version> version = Version::Parse(versionText);
    if (!version) {
      return Fail(version.error());
    }
    return std::vector<Term>{single(op, *version)};
  }
  Span& span = **wildcard;
  switch (op) {
    case Operator::Equal:
      // "1.2.x" becomes two terms, >=1.2 and <1.3, and both must hold.
      return std::vector<Term>{single(Operator::GreaterOrEqual, span.low), single(Operator::Less, span.high)};
    case Operator::Greater:
      // Above the span means from its excluded end on: ">1.x" becomes >=2.0, so 1.5.0 does not
      // match.
      return std::vector<Term>{single(Operator::GreaterOrEqual, span.high)};
    case Operator::GreaterOrEqual:
      return std::vector<Term>{single(Operator::GreaterOrEqual, span.low)};
    case Operator::Less:
      return std::vector<Term>{single(Operator::Less, span.low)};
    case Operator::LessOrEqual:
      // "<=1.x" takes in the whole span and becomes <2.0, while "<1.x" stops at its start, 1.0.
      return std::vector<Term>{single(Operator::Less, span.high)};
    case Operator::NotEqual:
      // One term with two comparisons, of which either is enough. For "!=1.2.x" the version 1.4.0
      // fails <1.2 but passes >=1.3; as two separate terms both would have to hold, and no version
      // could match.
      return std::vector<Term>{Term{Comparison{Operator::Less, std::move(span.low)},
                                    Comparison{Operator::GreaterOrEqual, std::move(span.high)}}};
  }
  std::unreachable();
}

}  // namespace velm::versions
