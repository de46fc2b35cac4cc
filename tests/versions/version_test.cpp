// Strict semantic versions and their precedence.
#include "versions/version.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velm::versions {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Strings go through Version::Parse, and the tests check either the parts it returns or the text
// of its error. The two parse tables cover accepted and refused input, and a third test covers
// text that must not be echoed in an error. The precedence tests build their operands with Parsed,
// which records a failure for unparsable text and carries on with a default Version. They then use
// the comparison operators directly, so equality, less-than and three-way ordering are all
// exercised.
struct ValidCase {
  std::string text;
  // Unsigned 64-bit, so the table can hold 18446744073709551615, the largest value the type has.
  std::uint64_t major, minor, patch;
  // The identifiers between the dots, in order and kept as text: "1.0.0-0.3.7" gives "0", "3" and
  // "7". Hyphens do not split, so "x-y-z" stays whole.
  std::vector<std::string> prerelease;
  std::vector<std::string> build;
};

TEST(VersionParse, ReadsEveryPartOfAValidVersion) {
  const std::vector<ValidCase> cases = {
      {"0.0.0", 0, 0, 0, {}, {}},
      {"10.20.30", 10, 20, 30, {}, {}},
      {"1.0.0-alpha.1", 1, 0, 0, {"alpha", "1"}, {}},
      {"1.0.0-0.3.7", 1, 0, 0, {"0", "3", "7"}, {}},
      {"1.0.0-x-y-z.--", 1, 0, 0, {"x-y-z", "--"}, {}},
      {"1.0.0+001", 1, 0, 0, {}, {"001"}},  // leading zeros are allowed in build metadata
      {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}},
      {"1.0.0+21AF26D3----117B344092BD", 1, 0, 0, {}, {"21AF26D3----117B344092BD"}},
      {"1.0.0-rc.1+build-1", 1, 0, 0, {"rc", "1"}, {"build-1"}},
      {"18446744073709551615.0.0", 18446744073709551615ULL, 0, 0, {}, {}},
  };
  for (const ValidCase& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Version> version = Version::Parse(c.text);
    // Stops the test on a refusal, because the checks below read through the result and need a
    // value in it.
    ASSERT_TRUE(version) << version.error().Text();
    EXPECT_EQ(version->major, c.major);
    EXPECT_EQ(version->minor, c.minor);
    EXPECT_EQ(version->patch, c.patch);
    EXPECT_EQ(version->prerelease, c.prerelease);
    EXPECT_EQ(version->build, c.build);
  }
}

// Together with the table above this pins the numeric limit exactly: 18446744073709551615 is
// accepted, and one more is refused, both as a major number and as a pre-release identifier. The
// same goes for leading zeros, refused in "1.2.3-01" but accepted in "1.0.0+001".
TEST(VersionParse, RefusesWhatIsNotStrictlyASemanticVersionWithTheReason) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "the text is empty"},
      {"v1.2.3", R"(the major number "v1" is not a number)"},
      {"1.2", "expected MAJOR.MINOR.PATCH"},
      {"1.2.3.4", "expected MAJOR.MINOR.PATCH"},
      {"1..3", R"(the minor number "" is not a number)"},
      {"1.2.x", R"(the patch number "x" is not a number)"},
      {" 1.2.3", R"(the major number " 1" is not a number)"},
      {"1.2.3 ", R"(the patch number "3 " is not a number)"},
      {"01.2.3", R"("01" has a leading zero)"},
      {"1.02.3", R"("02" has a leading zero)"},
      {"1.2.3-01", R"(pre-release identifier "01" has a leading zero)"},
      {"1.2.3-", "empty pre-release identifier"},
      {"1.2.3-alpha..1", "empty pre-release identifier"},
      {"1.2.3+", "empty build identifier"},
      {"1.2.3+build.", "empty build identifier"},
      {"1.2.3-alpha_beta", R"(pre-release identifier "alpha_beta" has a character other than)"},
      {"1.2.3+build~1", R"(build identifier "build~1" has a character other than)"},
      {"18446744073709551616.0.0", R"("18446744073709551616" is too large)"},
      {"1.2.3-18446744073709551616", R"("18446744073709551616" is too large)"},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    Result<Version> version = Version::Parse(text);
    ASSERT_FALSE(version);
    // The error quotes the whole input before giving the reason, so a nested quote such as "3 "
    // for the patch number cannot stand in for it.
    EXPECT_THAT(version.error().Text(), HasSubstr("\"" + text + "\" is not a semantic version: "));
    EXPECT_THAT(version.error().Text(), HasSubstr(reason));
  }
}

TEST(VersionParse, NeverEchoesControlCharactersOrOverlongText) {
  // The hex escape ends at the bracket, which is no hex digit, so the text holds one real escape
  // byte after the hyphen.
  Result<Version> escaped = Version::Parse("1.2.3-\x1b[31mred");
  ASSERT_FALSE(escaped);
  EXPECT_THAT(escaped.error().Text(), Not(HasSubstr("\x1b")));
  // Four plain characters, a backslash and x1b: the byte is shown in readable form, not dropped.
  EXPECT_THAT(escaped.error().Text(), HasSubstr("\\x1b"));

  // Six characters longer than the limit, yet well formed otherwise, so length is the only ground
  // for refusing it.
  const std::string overlong = "1.2.3-" + std::string(kMaxVersionLength, 'a');
  Result<Version> refused = Version::Parse(overlong);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().Text(), HasSubstr("at most 256"));
  // Four letters are enough to catch a shortened echo as well as a full one.
  EXPECT_THAT(refused.error().Text(), Not(HasSubstr("aaaa")));
}

// Uses EXPECT because gtest's ASSERT macros return without a value and so need a void function.
// After a failed parse the caller compares a default Version, but the test is already marked as
// failed.
Version Parsed(const std::string& text) {
  Result<Version> version = Version::Parse(text);
  EXPECT_TRUE(version) << version.error().Text();
  return version.value_or(Version{});
}

TEST(VersionPrecedence, FollowsTheSemanticVersioningOrder) {
  // SemVer 2.0.0 §11's own example, then numeric identifiers, cores and large numbers.
  const std::vector<std::string> ascending = {"1.0.0-alpha",
                                              "1.0.0-alpha.1",
                                              "1.0.0-alpha.beta",
                                              "1.0.0-beta",
                                              "1.0.0-beta.2",
                                              "1.0.0-beta.11",
                                              "1.0.0-rc.1",
                                              "1.0.0",
                                              "1.0.1-2",
                                              "1.0.1-10",
                                              "1.0.1-999",
                                              "1.0.1-a",
                                              "1.0.1",
                                              "1.1.0",
                                              "2.0.0",
                                              "10.0.0",
                                              "18446744073709551615.0.0"};
  // Every ordered pair is compared, 17 times 17 or 289 in all, so each version also meets itself
  // and each pair is tried both ways round.
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      SCOPED_TRACE(ascending[i] + " vs " + ascending[j]);
      // The position in the list is the expected rank. "1.0.0-beta.2" at 4 and "1.0.0-beta.11" at
      // 5 must give less, which a comparison as text would get wrong. A new entry therefore has to
      // go in at its exact place.
      const std::weak_ordering expected = i <=> j;
      EXPECT_EQ(Parsed(ascending[i]) <=> Parsed(ascending[j]), expected);
    }
  }
}

TEST(VersionPrecedence, IgnoresBuildMetadata) {
  // Equality ignores the build part too, so two versions can be equal while their build fields
  // differ.
  EXPECT_EQ(Parsed("1.0.0+a"), Parsed("1.0.0+b"));
  EXPECT_EQ(Parsed("1.0.0+a"), Parsed("1.0.0"));
  // The build parts would order these the other way; the pre-release alone decides.
  EXPECT_LT(Parsed("1.0.0-rc.1+zzz"), Parsed("1.0.0+aaa"));
}

TEST(VersionPrecedence, ComparesLongNumericIdentifiersByValue) {
  // As text the 9 would sort after the 1; by value it comes first.
  EXPECT_LT(Parsed("1.0.0-99999999999999999"), Parsed("1.0.0-100000000000000000"));
  // A numeric identifier ranks below one with a letter however large it is. "0a" counts as text,
  // so its leading zero is allowed.
  EXPECT_LT(Parsed("1.0.0-18446744073709551615"), Parsed("1.0.0-0a"));
}

}  // namespace
}  // namespace velm::versions
