// Merging a new template's package.json into a project's: whose entry wins
// in each section, what is printed, and what stays untouched.
#include "project/upgrade_merge.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.hpp"
#include "net/registry_fixture.hpp"
#include "project/json_writer.hpp"
#include "support/temp_folder.hpp"

namespace velm::project {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::json;

// Merges one fixed template into project texts that differ from case to case, and checks both the
// merged JSON and the lines logged on the way. Merge first reads the template's sections with
// readTemplateSections and then hands them, with the project's text, to
// mergeTemplateIntoPackageJson; log_ collects what is printed. The template wins for dependencies,
// devDependencies and resolutions, while the project wins for scripts; entries found on one side
// alone are kept.
constexpr const char* kTemplate = R"({
  "name": "template",
  "dependencies": {"react": "18.0.0", "lodash": "4.0.0", "added": "1.0.0"},
  "devDependencies": {"typescript": "5.0.0"},
  "resolutions": {"react": "18.0.0"},
  "scripts": {"start": "template start", "test": "template test", "setup": "node setup.js"}
})";

class UpgradeMergeTest : public ::testing::Test {
 protected:
  Result<Json> Merge(const std::string& project) {
    Result<TemplateSections> sections = readTemplateSections(kTemplate);
    EXPECT_TRUE(sections);
    return mergeTemplateIntoPackageJson(project, *sections, ">=0.7.0");
  }
  [[nodiscard]] std::string Printed() const { return log_.Text(); }

  velm::testing::TempFolder temp_;
  // Must stay below temp_, because its initialiser asks temp_ for the folder of the log file.
  velm::testing::LogCapture log_{temp_.Path() / "log.txt"};
};

TEST_F(UpgradeMergeTest, EachSectionFollowsItsRuleAndPrintsInTheProjectsOrder) {
  const Result<Json> merged = Merge(R"({
    "name": "my-app", "vantile": true, "other": {"kept": [1, 2]},
    "dependencies": {"zeta": "1.0.0", "react": "17.0.0", "lodash": "4.0.0"},
    "devDependencies": {"typescript": "4.0.0", "mine": "1.0.0"},
    "scripts": {"start": "velm start", "test": "echo \"quoted\" \\ back", "own": "own"}
  })");

  ASSERT_TRUE(merged) << merged.error().Text();
  // zeta is the project's own and stays, react takes the template's 18.0.0, lodash is equal on
  // both sides and added comes in new. The comparison ignores key order.
  EXPECT_EQ((*merged)["dependencies"],
            Json::parse(R"({"zeta": "1.0.0", "react": "18.0.0", "lodash": "4.0.0", "added": "1.0.0"})"));
  EXPECT_EQ((*merged)["devDependencies"], Json::parse(R"({"typescript": "5.0.0", "mine": "1.0.0"})"));
  // The project has no resolutions, so the template's are taken over, and the log says nothing
  // about them.
  EXPECT_EQ((*merged)["resolutions"], Json::parse(R"({"react": "18.0.0"})"));
  EXPECT_EQ((*merged)["scripts"], Json::parse(R"({"start": "velm start", "test": "echo \"quoted\" \\ back",
                                                 "own": "own", "setup": "node setup.js"})"));
  EXPECT_EQ((*merged)["velmVersionRange"], ">=0.7.0");
  EXPECT_EQ((*merged)["name"], "my-app");
  EXPECT_EQ((*merged)["other"], Json::parse(R"({"kept": [1, 2]})"));

  const std::string printed = Printed();
  // zeta stands ahead of react as in the project's text. The Json type sorts its keys, so this
  // order cannot come from such an object and has to be taken from the text.
  const std::vector<std::string> inOrder = {
      "Dependencies",     "User package zeta: 1.0.0 being left",     "Updating react from 17.0.0 to 18.0.0",
      "Dev Dependencies", "Updating typescript from 4.0.0 to 5.0.0", "User package mine: 1.0.0 being left"};
  std::size_t at = 0;
  for (const std::string& line : inOrder) {
    const std::size_t found = printed.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " in\n" << printed;
    // Moving past each hit makes the next search start there, so a line printed too early is not
    // found.
    at = found + line.size();
  }
  EXPECT_THAT(printed, Not(HasSubstr("lodash")));
  EXPECT_THAT(printed, Not(HasSubstr("resolution")));

  Result<std::string> written = JSONMarshal(*merged);
  ASSERT_TRUE(written);
  EXPECT_THAT(*written, HasSubstr(R"("test": "echo \"quoted\" \\ back")"));
}

TEST_F(UpgradeMergeTest, TheProjectsResolutionsAreMergedLikeItsDependencies) {
  const Result<Json> merged = Merge(R"({
    "dependencies": {}, "devDependencies": {}, "scripts": {},
    "resolutions": {"react": "16.0.0", "pinned": "1.2.3"}
  })");

  ASSERT_TRUE(merged);
  EXPECT_EQ((*merged)["resolutions"], Json::parse(R"({"react": "18.0.0", "pinned": "1.2.3"})"));
  EXPECT_THAT(Printed(), HasSubstr("Updating resolution react from 16.0.0 to 18.0.0"));
  EXPECT_THAT(Printed(), HasSubstr("User resolution pinned: 1.2.3 being left"));
}

TEST_F(UpgradeMergeTest, AMissingSectionFailsAfterSayingWhich) {
  struct Case {
    std::string project;
    std::string printed;
  };
  // A section of the wrong type fails like a missing one. resolutions may be absent, as the first
  // test shows, but a string there is refused. The sections not under test are given as empty
  // objects so that they raise no error of their own.
  for (const Case& c : std::vector<Case>{
           {R"({"devDependencies": {}, "scripts": {}})", "Unable to mutate dependencies"},
           {R"({"dependencies": {}, "scripts": {}})", "Unable to mutate devDependencies"},
           {R"({"dependencies": {}, "devDependencies": [], "scripts": {}})",
            "Unable to mutate devDependencies"},
           {R"({"dependencies": {}, "devDependencies": {}, "resolutions": "x", "scripts": {}})",
            "Unable to mutate resolutions"},
           {R"({"dependencies": {}, "devDependencies": {}})", "Unable to mutate scripts"},
       }) {
    SCOPED_TRACE(c.project);
    const Result<Json> merged = Merge(c.project);
    ASSERT_FALSE(merged);
    EXPECT_TRUE(merged.error().Is(core::BadPackageJson));
    EXPECT_THAT(Printed(), HasSubstr(c.printed));
  }
}

TEST_F(UpgradeMergeTest, ATemplateWithoutSectionsGivesEmptyOnesAndAProjectThatIsNoObjectFails) {
  // The template is read leniently: a scripts entry that is a string becomes an empty object,
  // where a project's section of the wrong type fails. At the top level an array is refused on
  // both sides.
  Result<TemplateSections> bare = readTemplateSections(R"({"name": "t", "scripts": "no object"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->scripts, Json::object());
  EXPECT_EQ(bare->resolutions, Json::object());
  EXPECT_FALSE(readTemplateSections("[]"));
  EXPECT_FALSE(Merge("[1, 2]"));
}

}  // namespace
}  // namespace velm::project
