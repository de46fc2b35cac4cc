// The version decisions: the build's version, range tests, comparisons, the
// migration order and the template generations.
#include "versions/rules.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/build_info.hpp"

namespace velm::versions {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(NormaliseVelmVersion, KeepsMajorMinorPatchOfAStampedVersion) {
  // What stands before the major number and what follows the dash after the patch fall away; 1.2.
  // counts as three parts, the last of them empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"v0.6.1", "0.6.1"},        {"v1.2.3-rc.1", "1.2.3"},
      {"0.6.1", "0.6.1"},         {"v1.2.3-rc.1-2-gabc", "1.2.3"},
      {"v1.2.3.4", "1.2.3.4"},  // the third part keeps its dots; a later parse refuses it
      {"release-1.2.3", "1.2.3"}, {"1.2.", "1.2."},
  };
  for (const auto& [built, normalised] : cases) {
    SCOPED_TRACE(built);
    Result<std::string> got = normaliseVelmVersion(built);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, normalised);
  }
}

TEST(NormaliseVelmVersion, AVersionWithoutThreePartsIsAnUnversionedBuild) {
  // Fewer than two dots means fewer than three parts, which also covers the empty text.
  for (const char* built : {"dev", "", "1.2", "v1"}) {
    SCOPED_TRACE(built);
    Result<std::string> got = normaliseVelmVersion(built);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(UnversionedBuildError));
    EXPECT_EQ(got.error().Text(), "velm was built without version information");
  }
}

TEST(VelmWithinRange, TestsThisBuildsNormalisedVersion) {
  // The ranges below are made from this build's own version, so the test cannot go on with a build
  // that has none.
  Result<std::string> own = normaliseVelmVersion(core::Version());
  ASSERT_TRUE(own) << "the tests run on a stamped build";
  EXPECT_EQ(getVelmVersion().value_or(""), *own);

  // Even a build stamped as a pre-release meets this, because its suffix is cut before the
  // comparison.
  EXPECT_EQ(velmWithinRange("=" + *own), true);
  EXPECT_EQ(velmWithinRange(">" + *own), false);
  EXPECT_EQ(velmWithinRange(">=0.0.0"), true);
  Result<bool> bad = velmWithinRange(">=0.5");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Text(), HasSubstr("invalid version range \">=0.5\""));
}

TEST(VersionWithinRange, ReadsOnlyWhatPrecedesTheFirstDash) {
  struct Case {
    std::string version, range;
    bool within;
  };
  // Cutting at the dash turns 20.0.2-next.1 into 20.0.2, which meets >=20.0.2; by plain precedence
  // the pre-release would rank below it and fail.
  const std::vector<Case> cases = {
      {"20.0.1-next.4", ">=20.0.2", false}, {"20.0.1-next.4", "<20.0.2", true},
      {"20.0.2-next.1", ">=20.0.2", true},  {"20.0.2-next.1", "<20.0.2", false},
      {"20.0.2+build.5", ">=20.0.2", true}, {"13.1.0", ">=13.1.0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version + " in " + c.range);
    EXPECT_EQ(versionWithinRange(c.version, c.range), c.within);
  }
  // Unreadable input does not count as inside: 20.0 is not filled up to 20.0.0, which would meet
  // <20.0.2, and a leading v is not dropped.
  for (const auto& [version, range] : std::vector<std::pair<std::string, std::string>>{
           {"v20.0.2", ">=20.0.2"}, {"", "<20.0.2"}, {"20.0", "<20.0.2"}, {"20.0.2", "<20.0"}}) {
    SCOPED_TRACE(version + " in " + range);
    EXPECT_FALSE(versionWithinRange(version, range));
  }
}

TEST(IsSemverVersionOlderThanNewer, ComparesByPrecedence) {
  EXPECT_EQ(isSemverVersionOlderThanNewer("11.15.0", "12.0.0"), true);
  EXPECT_EQ(isSemverVersionOlderThanNewer("12.0.0", "12.0.0"), false);
  EXPECT_EQ(isSemverVersionOlderThanNewer("2.0.0", "1.16.0"), false);
  EXPECT_EQ(isSemverVersionOlderThanNewer("1.0.0-rc.1", "1.0.0"), true);
  // Build metadata does not order versions, so neither of these is older.
  EXPECT_EQ(isSemverVersionOlderThanNewer("1.0.0+a", "1.0.0+b"), false);
  // The error quotes the argument that could not be read, whether it is the first or the second.
  EXPECT_THAT(isSemverVersionOlderThanNewer("v11.15.0", "12.0.0").error().Text(), HasSubstr("\"v11.15.0\""));
  EXPECT_THAT(isSemverVersionOlderThanNewer("11.15.0", "12").error().Text(), HasSubstr("\"12\""));
}

TEST(IsSemverBetween, LowIsExcludedAndHighIncluded) {
  // With low left out and high taken in, adjoining spans share no version: 14.0.0 belongs to the
  // span that ends there and not to one that starts there.
  EXPECT_EQ(isSemverBetween("13.1.0", "13.0.0", "14.0.0"), true);
  EXPECT_EQ(isSemverBetween("13.0.0", "13.0.0", "14.0.0"), false);
  EXPECT_EQ(isSemverBetween("14.0.0", "13.0.0", "14.0.0"), true);
  EXPECT_EQ(isSemverBetween("14.0.1", "13.0.0", "14.0.0"), false);
  // The pre-release ranks below 14.0.0 and above 13.0.0, so it lies inside the span.
  EXPECT_EQ(isSemverBetween("14.0.0-rc.1", "13.0.0", "14.0.0"), true);
  for (const auto& [version, low, high] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"x", "13.0.0", "14.0.0"}, {"13.1.0", "", "14.0.0"}, {"13.1.0", "13.0.0", "^14.0.0"}}) {
    SCOPED_TRACE(version + " " + low + " " + high);
    EXPECT_FALSE(isSemverBetween(version, low, high));
  }
}

TEST(SortByPrecedence, AscendsWithUnreadableTextsLastInTheirOrder) {
  std::vector<std::string> versions = {"13.10.0", "bad",    "13.2.0",  "1.0.0-rc.1", "",
                                       "1.0.0",   "v2.0.0", "1.0.0+b", "0.1.0",      "1.0.0+a"};
  sortByPrecedence(versions);
  // Numbers compare as numbers, so 13.2.0 precedes 13.10.0. The three forms of 1.0.0 rank equal
  // and keep their input order, +b before +a, as do the unreadable texts at the end, with v2.0.0
  // among them.
  EXPECT_THAT(versions, ElementsAre("0.1.0", "1.0.0-rc.1", "1.0.0", "1.0.0+b", "1.0.0+a", "13.2.0", "13.10.0",
                                    "bad", "", "v2.0.0"));
}

struct TemplateCase {
  std::string name;
  // Absent is a case of its own and not an unreadable version: it gets an answer, not an error.
  std::optional<std::string> version;
  std::optional<bool> modern;  // nothing: an error
  std::optional<bool> legacy;
};

TEST(TemplateKinds, FollowTheTemplateNameAndVersion) {
  // For electron the legacy test turns true from 13.1.0 and the modern one from 20.0.2, so 13.0.9
  // meets neither and 20.0.2 meets both. The other names here, Electron with a capital included,
  // are modern whatever the version.
  const std::vector<TemplateCase> cases = {
      {"electron", "12.5.0", false, false},
      {"electron", "13.0.9", false, false},
      {"electron", std::nullopt, false, false},
      {"electron", "13.1.0", false, true},
      {"electron", "20.0.1", false, true},
      {"electron", "20.0.1-next.4", false, true},  // read as 20.0.1
      {"electron", "20.0.2", true, true},
      {"electron", "20.0.2-next.1", true, true},  // read as 20.0.2
      {"blank-app", "1.0.0", true, false},
      {"blank-app", std::nullopt, true, false},
      {"", "20.0.2", true, false},
      {"Electron", "20.0.2", true, false},
      {"electron", "banana", std::nullopt, std::nullopt},
      // The legacy test reads the version even when the name alone decides.
      {"react", "banana", true, std::nullopt},
  };
  for (const TemplateCase& c : cases) {
    SCOPED_TRACE(c.name + "@" + c.version.value_or("(absent)"));
    const std::optional<std::string_view> version =
        c.version ? std::optional<std::string_view>(*c.version) : std::nullopt;
    const Result<bool> modern = isModernTemplate(c.name, version);
    const Result<bool> legacy = isLegacyTemplate(c.name, version);
    // Turning an error into an empty optional lets one comparison cover true, false and failure.
    EXPECT_EQ(modern ? std::optional(*modern) : std::nullopt, c.modern);
    EXPECT_EQ(legacy ? std::optional(*legacy) : std::nullopt, c.legacy);
  }
}

}  // namespace
}  // namespace velm::versions
