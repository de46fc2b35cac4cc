// Which migrations lie between two template versions, and from which
// template version each is taken, as the registry index declares them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "project/migrations.hpp"

namespace velm::project {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks which migrations gatherMigrations picks between two versions and which template version
// supplies each. Gather wraps a test's versions value in a registry index, expects the call to
// succeed, and returns the pairs of migration and supplying version. An empty result from it thus
// means that nothing was gathered, not that the call failed.
std::vector<MigrationSource> Gather(const std::string& versions, const std::string& from,
                                    const std::string& to) {
  Result<std::vector<MigrationSource>> sources =
      gatherMigrations(R"({"dist-tags": {"latest": "14.0.0"}, "versions": )" + versions + "}", from, to);
  EXPECT_TRUE(sources) << (sources ? "" : sources.error().Text());
  return sources.value_or(std::vector<MigrationSource>{});
}

TEST(MigrationSetTest, FromIsExclusiveToInclusiveAndTheNewestCarrierWins) {
  const std::string versions = R"({
    "13.0.0": {"migrations": ["13.1.0"]},
    "13.1.0": {"migrations": ["13.1.0"]},
    "14.0.0": {"migrations": ["13.1.0"]},
    "14.1.0": {"migrations": ["14.1.0"]}
  })";

  // 13.0.0 is the excluded start and 14.1.0 lies past the end, which leaves 13.1.0 and 14.0.0 as
  // carriers of migration 13.1.0; the later one supplies it.
  EXPECT_THAT(Gather(versions, "13.0.0", "14.0.0"), ElementsAre(MigrationSource{"13.1.0", "14.0.0"}));
  // The newest carrier wins wherever it stands in the index.
  EXPECT_THAT(Gather(R"({"14.0.0": {"migrations": ["13.1.0"]}, "13.1.0": {"migrations": ["13.1.0"]}})",
                     "13.0.0", "14.0.0"),
              ElementsAre(MigrationSource{"13.1.0", "14.0.0"}));
}

TEST(MigrationSetTest, CaretStringsAndOtherValuesAreIgnored) {
  EXPECT_THAT(Gather(R"({"14.0.0": {"migrations": ["^13.0.0", 7, null, "13.1.0"]}})", "13.0.0", "14.0.0"),
              ElementsAre(MigrationSource{"13.1.0", "14.0.0"}));
}

TEST(MigrationSetTest, MigrationsComeInAscendingVersionOrder) {
  // Versions compare by number, so 13.2.0 precedes 13.10.0, which text order would reverse. A name
  // that is no version goes last.
  EXPECT_THAT(
      Gather(R"({"14.0.0": {"migrations": ["13.10.0", "not-a-version", "13.2.0"]}})", "13.0.0", "14.0.0"),
      ElementsAre(MigrationSource{"13.2.0", "14.0.0"}, MigrationSource{"13.10.0", "14.0.0"},
                  MigrationSource{"not-a-version", "14.0.0"}));
}

TEST(MigrationSetTest, TheScanStopsAtTheFirstVersionItCannotTest) {
  const std::string versions = R"({
    "13.1.0": {"migrations": ["13.1.0"]},
    "next": {"migrations": ["13.5.0"]},
    "13.9.0": {"migrations": ["13.9.0"]}
  })";

  // The entry "next" ends the scan: 13.9.0 is within range but stands after it, so it is not
  // gathered, while 13.1.0 stays.
  EXPECT_THAT(Gather(versions, "13.0.0", "14.0.0"), ElementsAre(MigrationSource{"13.1.0", "13.1.0"}));
  // A bound that is empty or starts with "v" gives an empty list, not an error.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"", "14.0.0"}, {"13.0.0", ""}, {"v13.0.0", "14.0.0"}}) {
    EXPECT_THAT(Gather(versions, from, to), IsEmpty()) << from << " " << to;
  }
}

TEST(MigrationSetTest, AnIndexWithoutVersionsGathersNothingAndOneThatIsNoJsonFails) {
  // Valid JSON whose versions member is a string still succeeds; only unparsable text is an error.
  EXPECT_THAT(Gather(R"("nothing here")", "13.0.0", "14.0.0"), IsEmpty());
  EXPECT_FALSE(gatherMigrations("<html>", "13.0.0", "14.0.0"));
}

}  // namespace
}  // namespace velm::project
