#pragma once
// Version ranges, as templates state which velm versions they accept and as
// velm tells template generations apart.
//
// A range is one or more alternatives separated by "||"; an alternative is one
// or more comparisons separated by blanks, all of which must hold. A
// comparison is an operator ("<", "<=", ">", ">=", "=", "!=", or none for "=")
// and a strict version, in which "x" may stand for the minor or the patch
// number: "1.x" is ">=1.0.0 <2.0.0", "<=1.2.x" is "<1.3.0", "!=1.x" is
// "<1.0.0 || >=2.0.0". Pre-release versions compare by plain precedence.
#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "versions/version.hpp"

namespace velm::versions {

// Longer texts are refused before they are read.
inline constexpr std::size_t kMaxRangeLength = 1024;

class Range {
 public:
  static Result<Range> Parse(std::string_view text);

  [[nodiscard]] bool Contains(const Version& version) const;

 private:
  enum class Operator { Less, LessOrEqual, Greater, GreaterOrEqual, Equal, NotEqual };
  struct Comparison {
    Operator op;
    Version version;
    [[nodiscard]] bool Holds(const Version& candidate) const;
  };
  // Holds when any of its comparisons holds: one, except for "!=" with a
  // wildcard, which holds below or above the excluded span.
  using Term = std::vector<Comparison>;
  // Holds when all of its terms hold.
  using Alternative = std::vector<Term>;

  static Result<Alternative> ParseAlternative(std::string_view text);
  static Result<Operator> ParseOperator(std::string_view text);
  static Result<std::vector<Term>> ParseComparison(Operator op, std::string_view versionText);

  std::vector<Alternative> alternatives_;
};

}  // namespace velm::versions
