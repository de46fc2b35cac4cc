// Version ranges: comparisons, conjunctions, alternatives and x wildcards.
#include "versions/range.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velm::versions {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One range with versions that must lie inside it and versions that must not; both lists matter,
// since a range that takes everything would pass the first alone.
struct Membership {
  std::string range;
  std::vector<std::string> inside;
  std::vector<std::string> outside;
};

// An ASSERT here ends only this call, so one unreadable range does not keep the caller's later
// cases from running; the trace names the range.
void ExpectMembership(const Membership& c) {
  SCOPED_TRACE(c.range);
  Result<Range> range = Range::Parse(c.range);
  ASSERT_TRUE(range) << range.error().Text();
  // The pairs point at the two lists, so one loop tests both without copying them.
  for (const auto& [versions, expected] : {std::pair{&c.inside, true}, std::pair{&c.outside, false}}) {
    for (const std::string& text : *versions) {
      Result<Version> version = Version::Parse(text);
      ASSERT_TRUE(version) << version.error().Text();
      EXPECT_EQ(range->Contains(*version), expected) << text;
    }
  }
}

TEST(RangeContains, TheRangesVelmUses) {
  const std::vector<Membership> cases = {
      // Pre-releases compare by plain precedence: no npm-style exclusion.
      {">=0.5.0", {"0.5.0", "0.6.1", "1.0.0", "0.5.1-rc.1"}, {"0.4.9", "0.5.0-rc.1"}},
      {">=13.1.0", {"13.1.0", "20.0.1"}, {"13.0.9", "13.1.0-next.1"}},
      {">=20.0.2", {"20.0.2", "21.0.0"}, {"20.0.1", "20.0.2-next.1"}},
      {"<20.0.2", {"20.0.1", "20.0.2-next.1", "0.0.0"}, {"20.0.2", "20.0.3"}},
  };
  for (const Membership& c : cases) {
    ExpectMembership(c);
  }
}

TEST(RangeContains, EachOperatorAndTheBareVersion) {
  // Build metadata does not count: 1.2.3+build.7 equals 1.2.3. A pre-release ranks below its
  // release, so 1.2.3-rc.1 meets <1.2.3 and !=1.2.3 but not >=1.2.3.
  const std::vector<Membership> cases = {
      {"1.2.3", {"1.2.3", "1.2.3+build.7"}, {"1.2.4", "1.2.2", "1.2.3-rc.1"}},
      {"=1.2.3", {"1.2.3"}, {"1.2.4"}},
      {"!=1.2.3", {"1.2.4", "1.2.3-rc.1"}, {"1.2.3", "1.2.3+build"}},
      {"<1.2.3", {"1.2.2", "1.2.3-rc.1"}, {"1.2.3"}},
      {"<=1.2.3", {"1.2.3", "1.2.2"}, {"1.2.4"}},
      {">1.2.3", {"1.2.4", "2.0.0"}, {"1.2.3", "1.2.3+build"}},
      {">=1.2.3", {"1.2.3", "1.3.0"}, {"1.2.2", "1.2.3-rc.1"}},
      {">= 1.2.3", {"1.2.3"}, {"1.2.2"}},  // a blank may follow the operator
  };
  for (const Membership& c : cases) {
    ExpectMembership(c);
  }
}

TEST(RangeContains, ConjunctionsAndAlternatives) {
  // Blanks join comparisons that must all hold, and || separates alternatives of which one is
  // enough: in the last row 3.0.5 meets the third alternative and 3.1.0 meets none.
  const std::vector<Membership> cases = {
      {">=1.0.0 <2.0.0", {"1.0.0", "1.9.9"}, {"0.9.9", "2.0.0"}},
      {"  >=1.0.0 \t <2.0.0  ", {"1.5.0"}, {"2.0.0"}},
      {">=1.0.0 <2.0.0 !=1.5.0", {"1.4.0", "1.6.0"}, {"1.5.0"}},
      {"<1.0.0 || >=2.0.0", {"0.9.9", "2.0.0"}, {"1.0.0", "1.9.9"}},
      {"1.0.0||2.0.0||>=3.0.0 <3.1.0", {"1.0.0", "2.0.0", "3.0.5"}, {"1.5.0", "3.1.0"}},
  };
  for (const Membership& c : cases) {
    ExpectMembership(c);
  }
}

TEST(RangeContains, WildcardsExpandToTheirSpan) {
  // A wildcard stands for a span: 1.x runs from 1.0.0 up to but not including 2.0.0, and 1.2.x
  // from 1.2.0 up to 1.3.0. Operators act on the whole span, so >1.x begins at 2.0.0 and not just
  // above 1.0.0, <=1.x takes in 1.9.9, and !=1.x leaves out the entire span.
  const std::vector<Membership> cases = {
      {"1.x", {"1.0.0", "1.9.9"}, {"0.9.9", "2.0.0"}},
      {"1.x.x", {"1.0.0", "1.9.9"}, {"0.9.9", "2.0.0"}},
      {"=1.x", {"1.5.0"}, {"2.0.0"}},
      {">1.x", {"2.0.0"}, {"1.9.9"}},
      {">=1.x", {"1.0.0", "5.0.0"}, {"0.9.9"}},
      {"<1.x", {"0.9.9"}, {"1.0.0"}},
      {"<=1.x", {"1.9.9"}, {"2.0.0"}},
      {"!=1.x", {"0.9.9", "2.0.0"}, {"1.0.0", "1.5.0", "1.9.9"}},
      {"1.2.x", {"1.2.0", "1.2.9"}, {"1.1.9", "1.3.0"}},
      {">1.2.x", {"1.3.0"}, {"1.2.9"}},
      {">=1.2.x", {"1.2.0"}, {"1.1.9"}},
      {"<1.2.x", {"1.1.9"}, {"1.2.0"}},
      {"<=1.2.x", {"1.2.9"}, {"1.3.0"}},
      {"!=1.2.x", {"1.1.0", "1.3.0"}, {"1.2.5"}},
      {">=0.5.0 !=1.x", {"0.6.0", "2.0.0"}, {"0.4.0", "1.1.0"}},
      {"0.x || >=2.x", {"0.1.0", "2.0.0"}, {"1.0.0"}},
  };
  for (const Membership& c : cases) {
    ExpectMembership(c);
  }
}

TEST(RangeParse, RefusesMalformedRangesWithTheReason) {
  // An empty alternative is an error and does not match everything. Comparisons need a blank
  // between them: >=1.0.0<2.0.0 is read as one version. The last two rows hold the largest
  // unsigned 64-bit number; the upper end of the span needs the next number, which does not fit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "an alternative without a comparison"},
      {"   ", "an alternative without a comparison"},
      {"||", "an alternative without a comparison"},
      {">=1.0.0 ||", "an alternative without a comparison"},
      {">=", R"(the operator ">=" has no version)"},
      {"==1.0.0", R"(unknown operator "==")"},
      {"=>1.0.0", R"(unknown operator "=>")"},
      {"~1.0.0", R"("~1.0.0" is not a semantic version)"},
      {"^1.0.0", R"("^1.0.0" is not a semantic version)"},
      {">=1.2", "expected MAJOR.MINOR.PATCH"},
      {">=v1.2.3", R"("v1" is not a number)"},
      {">=1.0.0<2.0.0", "expected MAJOR.MINOR.PATCH"},
      {"1.0.0 | 2.0.0", R"("|" is not a semantic version)"},
      {"x", "x may stand only for the minor number, the patch number or both"},
      {"1.x.3", "x may stand only for the minor number, the patch number or both"},
      {"x.1.2", "x may stand only for the minor number, the patch number or both"},
      {"1.2.x.x", "x may stand only for the minor number, the patch number or both"},
      {"01.x", R"("01" has a leading zero)"},
      {"1.2.x-beta", R"("1.2.x-beta" is not a semantic version)"},
      {"18446744073709551615.x", "too large for a wildcard"},
      {"1.18446744073709551615.x", "too large for a wildcard"},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    Result<Range> range = Range::Parse(text);
    ASSERT_FALSE(range);
    // The message repeats the range before it gives the reason, so the two parts are checked
    // separately.
    EXPECT_THAT(range.error().Text(), HasSubstr("invalid version range \"" + text + "\": "));
    EXPECT_THAT(range.error().Text(), HasSubstr(reason));
  }
}

TEST(RangeParse, RefusesOverlongTextWithoutEchoingIt) {
  std::string overlong;
  // Eight bytes a turn: 128 copies make exactly 1024, which is still allowed, so the loop adds one
  // more and stops at 1032.
  while (overlong.size() <= kMaxRangeLength) {
    overlong += ">=1.0.0 ";
  }
  Result<Range> range = Range::Parse(overlong);
  ASSERT_FALSE(range);
  EXPECT_THAT(range.error().Text(), HasSubstr("at most 1024"));
  EXPECT_THAT(range.error().Text(), Not(HasSubstr(">=1.0.0")));
}

}  // namespace
}  // namespace velm::versions
