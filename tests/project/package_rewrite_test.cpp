// A template's package.json made into the new project's own.
#include "project/package_rewrite.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velm::project {
namespace {

using Json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks how a template's package.json becomes that of a new project. RewriteTemplatePackageJson
// gets the document, the project's details, the login claims and two callbacks, one that looks up
// a package's newest version and one that prints a line. Identity fields are set on each channel;
// on the commit channel, dependencies under @vantile/ are also pinned to the version looked up,
// and the same pins go into resolutions. The fixture plays the registry from a map and records
// both callbacks' calls, so tests can check what was asked, in which order, and what was printed.
const Error kRegistryDown("registry down");

// Holds the cases pinning must tell apart: ranges to replace, packages of other scopes, a version
// that is not text, and a resolutions entry that is already there. The cli package is missing from
// resolutions, so it has to be added.
const Json kCommitTemplate = Json::parse(R"({
  "name": "template-electron",
  "version": "20.1.0",
  "scripts": {"start": "vantile dev"},
  "dependencies": {"@vantile/runtime": "^20.1.0", "react": "18.2.0", "@vantile/broken": 7},
  "devDependencies": {"@vantile/cli": "~20.0.0", "typescript": "5.0.0"},
  "resolutions": {"@vantile/runtime": "20.1.0", "left-pad": "1.3.0"}
})");

// Rewrites with a registry answering from `newest` and collects what is
// asked and printed.
class PackageRewriteTest : public ::testing::Test {
 protected:
  // The document is taken by value and moved on, so the constant template stays unchanged and can
  // serve as the expected value afterwards.
  Result<Json> Rewrite(Json document, const NewProject& project, const Json& claims = Json::object()) {
    return RewriteTemplatePackageJson(
        std::move(document), project, claims,
        [this](const std::string& package) -> Result<std::string> {
          // Recorded before the look-up, so a package whose look-up fails is listed too.
          asked_.push_back(package);
          const auto found = newest_.find(package);
          if (found == newest_.end()) {
            return Fail(kRegistryDown);
          }
          return found->second;
        },
        [this](const std::string& line) { printed_.push_back(line); });
  }

  static NewProject Project(std::string version, std::string channel = "latest") {
    return {"Café App", "dev@example.test", "electron", std::move(version), std::move(channel)};
  }

  std::map<std::string, std::string> newest_ = {{"@vantile/runtime", "20.2.0-commit.abc123"},
                                                {"@vantile/cli", "20.2.0-commit.def456"}};
  // Both lists grow over all Rewrite calls of one test; a test that checks them inside a loop has
  // to clear them first.
  std::vector<std::string> asked_;
  std::vector<std::string> printed_;
};

TEST_F(PackageRewriteTest, SetsTheNewProjectsIdentity) {
  Result<Json> rewritten = Rewrite(
      Json{{"name", "template"}, {"description", "A template"}, {"private", true}}, Project("20.1.0"));
  ASSERT_TRUE(rewritten.has_value()) << rewritten.error().Text();
  // Existing name and description are replaced, the unrelated "private" stays, and userID is null
  // because the claims are empty.
  EXPECT_EQ(*rewritten, Json::parse(R"({
    "name": "cafe-app", "productName": "Café App", "description": "", "author": "dev@example.test",
    "templateName": "electron", "templateVersion": "20.1.0", "templateChannel": "latest",
    "userID": null, "private": true
  })"));
}

TEST_F(PackageRewriteTest, WritesAnEmptyAuthorWithoutAConfiguredEmail) {
  NewProject project = Project("20.1.0");
  project.email.clear();
  Result<Json> rewritten = Rewrite(Json::object(), project);
  ASSERT_TRUE(rewritten.has_value());
  EXPECT_EQ(rewritten->at("author"), "");
}

TEST_F(PackageRewriteTest, MarksTemplatesBefore20_0_2AndUnreadableVersionsAsVantile) {
  struct Case {
    std::string version;
    bool marked;
  };
  // The border is 20.0.2 itself, and 21.0.0-next.1 is past it despite its suffix. Versions that
  // cannot be read count as old: too few parts, a leading "v" or zero, or a number too large for
  // 64 bits, as in the last row.
  const Case cases[] = {
      {"20.0.2", false},
      {"20.1.0", false},
      {"21.0.0-next.1", false},
      {"20.0.2+build.5", false},
      {"20.0.1", true},
      {"20.0.1-next.4", true},
      {"13.1.0", true},
      {"next", true},
      {"20.0", true},
      {"v20.1.0", true},
      {"020.1.0", true},
      {"", true},
      {"99999999999999999999.0.0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // The starting value "kept" shows whether the member was overwritten with true or left alone.
    Result<Json> rewritten = Rewrite(Json{{"vantile", "kept"}}, Project(c.version));
    ASSERT_TRUE(rewritten.has_value());
    EXPECT_EQ(rewritten->at("vantile"), c.marked ? Json(true) : Json("kept"));
  }
}

TEST_F(PackageRewriteTest, CopiesTheUserIdClaimWithItsType) {
  // The claim goes in as it is, be it number, text or object. Without one, or with claims that are
  // no object, null replaces even the template's own userID.
  const std::pair<Json, Json> cases[] = {
      {Json{{"userid", 4711}, {"exp", 1}}, Json(4711)},
      {Json{{"userid", "u-4711"}}, Json("u-4711")},
      {Json{{"userid", {{"org", 3}}}}, Json{{"org", 3}}},
      {Json{{"exp", 1}}, Json(nullptr)},
      {Json::array({1}), Json(nullptr)},
  };
  for (const auto& [claims, userId] : cases) {
    SCOPED_TRACE(claims.dump());
    Result<Json> rewritten = Rewrite(Json{{"userID", "template's own"}}, Project("20.1.0"), claims);
    ASSERT_TRUE(rewritten.has_value());
    EXPECT_EQ(rewritten->at("userID"), userId);
  }
}

TEST_F(PackageRewriteTest, RefusesDocumentsThatAreNotObjectsAndNamesTooLong) {
  for (const Json& document : {Json::array(), Json("text"), Json(nullptr)}) {
    Result<Json> rewritten = Rewrite(document, Project("20.1.0"));
    ASSERT_FALSE(rewritten.has_value());
    EXPECT_EQ(rewritten.error().Text(), "the template's package.json is not a JSON object");
  }
  NewProject project = Project("20.1.0");
  // 100,000 bytes exceed the 65,536 allowed for a product name, so deriving the package name fails
  // and the whole rewrite with it.
  project.productName.assign(100'000, 'a');
  EXPECT_FALSE(Rewrite(Json::object(), project).has_value());
}

TEST_F(PackageRewriteTest, RefusesAUserIdClaimNestedTooDeeply) {
  Json claim = Json::array();
  // Wraps the array from the inside out; moving it at each level avoids copying everything nested
  // so far.
  for (int level = 0; level < 10'000; ++level) {
    Json outer = Json::array();
    outer.push_back(std::move(claim));
    claim = std::move(outer);
  }
  Json claims = Json::object();
  claims["userid"] = std::move(claim);
  Result<Json> rewritten = Rewrite(Json::object(), Project("20.1.0"), claims);
  ASSERT_FALSE(rewritten.has_value());
  EXPECT_EQ(rewritten.error().Text(), "the login token's \"userid\" claim is nested too deeply");
}

TEST_F(PackageRewriteTest, CommitChannelPinsVantilePackagesToTheirNewestCommitBuilds) {
  Result<Json> rewritten = Rewrite(kCommitTemplate, Project("20.1.0", "commit"));
  ASSERT_TRUE(rewritten.has_value()) << rewritten.error().Text();
  EXPECT_EQ(rewritten->at("dependencies"),
            Json::parse(
                R"({"@vantile/runtime": "20.2.0-commit.abc123", "react": "18.2.0", "@vantile/broken": 7})"));
  EXPECT_EQ(rewritten->at("devDependencies"),
            Json::parse(R"({"@vantile/cli": "20.2.0-commit.def456", "typescript": "5.0.0"})"));
  // The runtime entry is overwritten, the cli entry is added and left-pad stays. The package with
  // version 7 gets no entry and is not asked for either.
  EXPECT_EQ(rewritten->at("resolutions"), Json::parse(R"({"@vantile/runtime": "20.2.0-commit.abc123",
                                                          "@vantile/cli": "20.2.0-commit.def456",
                                                          "left-pad": "1.3.0"})"));
  // Packages in dependencies are looked up before those in devDependencies.
  EXPECT_THAT(asked_, ElementsAre("@vantile/runtime", "@vantile/cli"));
  EXPECT_THAT(
      printed_,
      ElementsAre("Overriding dependency @vantile/runtime version ^20.1.0 with 20.2.0-commit.abc123",
                  "Overriding dev dependency @vantile/cli version ~20.0.0 with 20.2.0-commit.def456"));
  EXPECT_EQ(rewritten->at("templateChannel"), "commit");
}

TEST_F(PackageRewriteTest, CommitChannelCreatesResolutionsAndSkipsMissingLists) {
  const Json cases[] = {
      Json::parse(R"({"devDependencies": {"@vantile/cli": "1.0.0"}})"),
      Json::parse(R"({"dependencies": "not an object", "devDependencies": {"@vantile/cli": "1.0.0"}})"),
  };
  for (const Json& document : cases) {
    SCOPED_TRACE(document.dump());
    printed_.clear();
    Result<Json> rewritten = Rewrite(document, Project("20.1.0", "commit"));
    ASSERT_TRUE(rewritten.has_value()) << rewritten.error().Text();
    // A missing list reads as null on both sides, so this covers the absent list as well as the
    // one that is text.
    EXPECT_EQ(rewritten->value("dependencies", Json()), document.value("dependencies", Json()));
    EXPECT_EQ(rewritten->at("resolutions"), Json::parse(R"({"@vantile/cli": "20.2.0-commit.def456"})"));
    EXPECT_THAT(
        printed_,
        ElementsAre("Overriding dev dependency @vantile/cli version 1.0.0 with 20.2.0-commit.def456"));
  }
}

TEST_F(PackageRewriteTest, CommitChannelWithoutVantileEntriesAddsNothing) {
  // The number in resolutions is tolerated because there is nothing to pin; with a pin to write, a
  // resolutions member that is no object is an error.
  Result<Json> rewritten = Rewrite(Json::parse(R"({"dependencies": {"react": "18.2.0"}, "resolutions": 5})"),
                                   Project("20.1.0", "commit"));
  ASSERT_TRUE(rewritten.has_value());
  EXPECT_EQ(rewritten->at("resolutions"), 5);
  EXPECT_THAT(asked_, IsEmpty());
}

TEST_F(PackageRewriteTest, CommitChannelRefusesWhatItCannotPin) {
  struct Case {
    std::string document;
    std::string error;
  };
  // Names are checked before they reach the look-up, hence no package is asked for. In the last
  // message the escape character is gone, leaving only "[2Jx" of the name.
  const Case cases[] = {
      {R"({"dependencies": {"@vantile/runtime": "1"}, "resolutions": ["x"]})",
       "the template's \"resolutions\" in package.json is not an object"},
      {R"({"dependencies": {"@vantile/../../admin": "1"}})",
       "the template's dependencies hold \"@vantile/../../admin\", which is not a valid package name"},
      {R"({"devDependencies": {"@vantile/\u001b[2Jx": "1"}})",
       "the template's devDependencies hold \"@vantile/[2Jx\", which is not a valid package name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    Result<Json> rewritten = Rewrite(Json::parse(c.document), Project("20.1.0", "commit"));
    ASSERT_FALSE(rewritten.has_value());
    EXPECT_EQ(rewritten.error().Text(), c.error);
  }
  EXPECT_THAT(asked_, IsEmpty());
}

TEST_F(PackageRewriteTest, CommitChannelEndsAtTheFirstFailedLookup) {
  // With the first package unknown, the registry's error is passed on, the cli package is not
  // asked for and no override is announced.
  newest_.erase("@vantile/runtime");
  Result<Json> rewritten = Rewrite(kCommitTemplate, Project("20.1.0", "commit"));
  ASSERT_FALSE(rewritten.has_value());
  EXPECT_TRUE(rewritten.error().Is(kRegistryDown));
  EXPECT_THAT(asked_, ElementsAre("@vantile/runtime"));
  EXPECT_THAT(printed_, IsEmpty());
}

TEST_F(PackageRewriteTest, CommitChannelWritesRegistryAnswersAsGivenAndPrintsThemPrintable) {
  newest_["@vantile/cli"] = "2.0.0\x1b[31m\n";
  Result<Json> rewritten = Rewrite(Json::parse(R"({"devDependencies": {"@vantile/cli": "1.0.0\u0007"}})"),
                                   Project("20.1.0", "commit"));
  ASSERT_TRUE(rewritten.has_value());
  EXPECT_EQ(rewritten->at("devDependencies").at("@vantile/cli"), "2.0.0\x1b[31m\n");
  EXPECT_EQ(rewritten->at("resolutions").at("@vantile/cli"), "2.0.0\x1b[31m\n");
  // In the printed line the escape and bell characters are dropped and the newline becomes a
  // blank, while the document keeps the registry's bytes.
  EXPECT_THAT(printed_, ElementsAre("Overriding dev dependency @vantile/cli version 1.0.0 with 2.0.0[31m "));
}

TEST_F(PackageRewriteTest, OtherChannelsLeaveDependencyListsAlone) {
  // The channel must match "commit" exactly; another case or a trailing blank does not pin.
  for (const std::string channel : {"latest", "next", "Commit", "commit "}) {
    SCOPED_TRACE(channel);
    Result<Json> rewritten = Rewrite(kCommitTemplate, Project("20.1.0", channel));
    ASSERT_TRUE(rewritten.has_value());
    for (const char* list : {"dependencies", "devDependencies", "resolutions"}) {
      EXPECT_EQ(rewritten->at(list), kCommitTemplate.at(list)) << list;
    }
  }
  EXPECT_THAT(asked_, IsEmpty());
  EXPECT_THAT(printed_, IsEmpty());
}

}  // namespace
}  // namespace velm::project
