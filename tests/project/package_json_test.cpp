// Reading a project's package.json: key look-ups, the template it was made
// from, and files that are missing, malformed or hostile.
#include "project/package_json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "support/temp_folder.hpp"

namespace velm::project {
namespace {

using ::testing::HasSubstr;
using velm::testing::TempFolder;

// Checks the readers of a project's package.json against real files in a temporary folder. A test
// writes the file, calls readers with the folder's path, and compares the value or the kind of
// error. The errors fall into groups that the tests keep apart: a file that is missing or
// unusable, a key path that leads nowhere, a folder that is no project, and a file the system will
// not open. GoogleTest builds a new fixture for each test, so files do not carry over between
// tests, but a later write within one test replaces the earlier content.
class PackageJsonTest : public ::testing::Test {
 protected:
  void WritePackageJson(const std::string& content) const { folder_.Write("package.json", content); }
  [[nodiscard]] const std::filesystem::path& Project() const { return folder_.Path(); }

  TempFolder folder_;
};

// Takes any Result type, so one check serves readers that return bool, text or a struct.
// ASSERT_FALSE needs a void function and leaves only this helper, so the calling test carries on
// after a failure.
template <class T>
void ExpectBadPackageJson(const Result<T>& got, const std::string& reason) {
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(core::BadPackageJson)) << got.error().Text();
  EXPECT_THAT(got.error().Text(), HasSubstr(reason));
}

TEST_F(PackageJsonTest, EveryReaderGivesBadPackageJsonWhenTheFileIsMissing) {
  for (const std::filesystem::path& directory : {Project(), Project() / "no-such-folder"}) {
    SCOPED_TRACE(directory.string());
    // The text must equal the catalogue's own, with no reason added, unlike the errors for
    // malformed files, which say what is wrong.
    const auto isTheCatalogueError = [](const Error& error) {
      return error.Is(core::BadPackageJson) && error.Text() == core::BadPackageJson.Text();
    };
    EXPECT_TRUE(isTheCatalogueError(hasPackageJsonKey(directory, {"vantile"}).error()));
    EXPECT_TRUE(isTheCatalogueError(getPackageJsonKeyString(directory, {"velmVersionRange"}).error()));
    EXPECT_TRUE(isTheCatalogueError(templateNameMatches(directory, "electron").error()));
    EXPECT_TRUE(isTheCatalogueError(templateMatchesVersion(directory, ">=13.1.0").error()));
    EXPECT_TRUE(isTheCatalogueError(isLegacyTemplate(directory).error()));
    EXPECT_TRUE(isTheCatalogueError(isModernTemplate(directory).error()));
    EXPECT_TRUE(isTheCatalogueError(getTemplateInformation(directory).error()));
  }
}

TEST_F(PackageJsonTest, HasPackageJsonKeyFollowsTheKeyPath) {
  WritePackageJson(R"({"vantile": {}, "scripts": {"setup": "node setup.js"}, "list": [1]})");

  EXPECT_EQ(hasPackageJsonKey(Project(), {"vantile"}), true);
  EXPECT_EQ(hasPackageJsonKey(Project(), {"scripts", "setup"}), true);
  // The absent paths are a missing member, a step into a string, an array index, and a name in the
  // wrong case. Each gives KeyPathNotFoundError instead of false, and value_or(false) turns that
  // into a plain answer.
  for (const KeyPath& absent : std::vector<KeyPath>{
           {"scripts", "build"}, {"scripts", "setup", "deeper"}, {"list", "0"}, {"Vantile"}}) {
    SCOPED_TRACE(absent.back());
    Result<bool> found = hasPackageJsonKey(Project(), absent);
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().Is(KeyPathNotFoundError));
    EXPECT_FALSE(found.value_or(false));
  }
}

TEST_F(PackageJsonTest, GetPackageJsonKeyStringGivesTextOnlyForStrings) {
  WritePackageJson(R"({"velmVersionRange": "\u003e=0.7.0", "number": 5, "object": {"a": "b"},
                      "null": null, "flag": true, "empty": ""})");

  EXPECT_EQ(getPackageJsonKeyString(Project(), {"velmVersionRange"}).value_or("?"), ">=0.7.0");
  EXPECT_EQ(getPackageJsonKeyString(Project(), {"object", "a"}).value_or("?"), "b");
  // A member that exists but holds no text gives an empty string, not an error. The fallback "?"
  // would show up if the reader had failed, so the two outcomes cannot be confused.
  for (const char* other : {"number", "object", "null", "flag", "empty"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(getPackageJsonKeyString(Project(), {other}).value_or("?"), "");
  }
  EXPECT_TRUE(getPackageJsonKeyString(Project(), {"absent"}).error().Is(KeyPathNotFoundError));
}

TEST_F(PackageJsonTest, TemplateInformationTakesTheFourTextsAndLeavesTheRestEmpty) {
  WritePackageJson(R"({"templateName": "electron", "templateVersion": "20.0.1-next.4",
                      "templateChannel": "next", "userID": "u-42", "productName": "Lab Rig"})");
  Result<TemplateInformation> full = getTemplateInformation(Project());
  ASSERT_TRUE(full) << full.error().Text();
  EXPECT_EQ(full->templateName, "electron");
  EXPECT_EQ(full->templateVersion, "20.0.1-next.4");
  EXPECT_EQ(full->templateChannel, "next");
  EXPECT_EQ(full->userID, "u-42");

  // An array, a number, a null and a missing templateChannel all end as empty text, and the
  // reading still succeeds.
  WritePackageJson(R"({"templateName": ["electron"], "templateVersion": 20, "userID": null})");
  Result<TemplateInformation> sparse = getTemplateInformation(Project());
  ASSERT_TRUE(sparse) << sparse.error().Text();
  EXPECT_EQ(sparse->templateName, "");
  EXPECT_EQ(sparse->templateVersion, "");
  EXPECT_EQ(sparse->templateChannel, "");
  EXPECT_EQ(sparse->userID, "");
}

// Usage records keep the texts and an upgrade writes the channel back, so
// nothing is taken out; what prints them makes them printable.
TEST_F(PackageJsonTest, TemplateInformationKeepsControlCharactersAsWritten) {
  WritePackageJson(R"({"templateName": "elec\u001b[2Jtron\u0007", "templateChannel": "la\u009btest\u007f",
                      "userID": "caf\u00e9"})");
  Result<TemplateInformation> information = getTemplateInformation(Project());
  ASSERT_TRUE(information) << information.error().Text();
  EXPECT_EQ(information->templateName, "elec\x1b[2Jtron\x07");
  // U+009B is two bytes in UTF-8 and U+007F is one; both must come through the JSON escapes
  // unaltered.
  EXPECT_EQ(information->templateChannel, "la\u009btest\x7f");
  EXPECT_EQ(information->userID, "caf\u00e9");
}

TEST_F(PackageJsonTest, TemplateInformationNeedsAnObject) {
  // Each of these is valid JSON, so parsing succeeds and the readers differ: the template reader
  // needs an object, while a key look-up merely finds no such path.
  for (const char* notAnObject : {"[1, 2]", R"("electron")", "null", "7"}) {
    SCOPED_TRACE(notAnObject);
    WritePackageJson(notAnObject);
    ExpectBadPackageJson(getTemplateInformation(Project()), "is not a JSON object");
    EXPECT_TRUE(hasPackageJsonKey(Project(), {"templateName"}).error().Is(KeyPathNotFoundError));
  }
}

TEST_F(PackageJsonTest, MalformedJsonIsABadPackageJsonForEveryReader) {
  WritePackageJson(R"({"templateName": "electron",)");
  ExpectBadPackageJson(getTemplateInformation(Project()), "is not valid JSON: parse error at line 1");
  ExpectBadPackageJson(hasPackageJsonKey(Project(), {"templateName"}), "is not valid JSON");
  ExpectBadPackageJson(isModernTemplate(Project()), "is not valid JSON");

  // A complete object followed by more text is refused as well, though its "a" member could have
  // been read.
  WritePackageJson(R"({"a": 1} trailing)");
  ExpectBadPackageJson(getPackageJsonKeyString(Project(), {"a"}), "is not valid JSON");
}

TEST_F(PackageJsonTest, TemplateNameMatchesOnlyExactText) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"templateName": "electron"})", true},   {R"({"templateName": "Electron"})", false},
      {R"({"templateName": "electron "})", false}, {R"({"templateName": ["electron"]})", false},
      {R"({"templateVersion": "1.0.0"})", false},
  };
  for (const auto& [content, matches] : cases) {
    SCOPED_TRACE(content);
    WritePackageJson(content);
    EXPECT_EQ(templateNameMatches(Project(), "electron"), matches);
  }
}

TEST_F(PackageJsonTest, TemplateMatchesVersionIsFalseWithoutAVersion) {
  // An absent or non-text version is a plain false, but text that cannot be read as a version is
  // an error, written here as nullopt.
  const std::vector<std::pair<std::string, std::optional<bool>>> cases = {
      {R"({"templateVersion": "13.1.0"})", true},
      {R"({"templateVersion": "13.0.9"})", false},
      {R"({"templateVersion": "13.1.0-next.4"})", true},  // read up to the dash
      {R"({})", false},
      {R"({"templateVersion": 13})", false},
      {R"({"templateVersion": "thirteen"})", std::nullopt},
  };
  for (const auto& [content, expected] : cases) {
    SCOPED_TRACE(content);
    WritePackageJson(content);
    Result<bool> matches = templateMatchesVersion(Project(), ">=13.1.0");
    EXPECT_EQ(matches ? std::optional(*matches) : std::nullopt, expected);
  }
}

TEST_F(PackageJsonTest, TemplateKindsComeFromTheProjectFile) {
  using enum TemplateGeneration;
  struct Case {
    std::string content;
    std::optional<bool> modern, legacy;  // nothing: an error
    std::optional<TemplateGeneration> generation;
  };
  // For electron the steps are 13.1.0 and 20.0.2; any other name, or none, is modern whatever its
  // version. Legacy has no upper end: 20.0.2 is both modern and legacy, and its generation is
  // Current because modern decides first. 20.0.1-next.4 counts as 20.0.1 and so stays Legacy.
  const std::vector<Case> cases = {
      {R"({"templateName": "electron", "templateVersion": "12.5.0"})", false, false, Oldest},
      {R"({"templateName": "electron", "templateVersion": "13.0.9"})", false, false, Oldest},
      {R"({"templateName": "electron", "templateVersion": "13.1.0"})", false, true, Legacy},
      {R"({"templateName": "electron", "templateVersion": "20.0.1"})", false, true, Legacy},
      {R"({"templateName": "electron", "templateVersion": "20.0.1-next.4"})", false, true, Legacy},
      {R"({"templateName": "electron", "templateVersion": "20.0.2"})", true, true, Current},
      {R"({"templateName": "electron"})", false, false, Oldest},
      {R"({"templateName": "electron", "templateVersion": 20})", false, false, Oldest},
      {R"({"templateName": "blank-app", "templateVersion": "1.0.0"})", true, false, Current},
      {R"({"templateName": "react", "templateVersion": "12.5.0"})", true, false, Current},
      {R"({"templateName": 7, "templateVersion": "20.0.2"})", true, false, Current},
      {R"({})", true, false, Current},
      {R"({"templateName": "electron", "templateVersion": "v20"})", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    WritePackageJson(c.content);
    const Result<bool> modern = isModernTemplate(Project());
    const Result<bool> legacy = isLegacyTemplate(Project());
    const Result<TemplateGeneration> generation = templateGeneration(Project());
    // Errors become nullopt, so a failed reading cannot pass for an expected false.
    EXPECT_EQ(modern ? std::optional(*modern) : std::nullopt, c.modern);
    EXPECT_EQ(legacy ? std::optional(*legacy) : std::nullopt, c.legacy);
    EXPECT_EQ(generation ? std::optional(*generation) : std::nullopt, c.generation);
  }
}

TEST_F(PackageJsonTest, AProjectIsAFolderWhosePackageJsonHasAVantileMember) {
  EXPECT_TRUE(requireVantileProject(Project()).error().Is(core::NotVantileProjectFolderError));
  // Whatever the cause, even unparsable text, the answer is the one error about the folder. A
  // vantile member further down does not count.
  for (const std::string& content :
       std::vector<std::string>{R"({"name": "app", "templateName": "electron"})", "[1]", "{not json",
                                R"({"app": {"vantile": {}}})"}) {
    WritePackageJson(content);
    const Status project = requireVantileProject(Project());
    ASSERT_FALSE(project) << content;
    EXPECT_TRUE(project.error().Is(core::NotVantileProjectFolderError)) << content;
  }
  // Only the member's presence matters, so null is enough.
  for (const std::string& content : std::vector<std::string>{R"({"vantile": {}})", R"({"vantile": null})"}) {
    WritePackageJson(content);
    EXPECT_TRUE(requireVantileProject(Project())) << content;
  }
}

// Builds exactly depth objects, one inside the other: depth 3 gives {"a":{"a":{}}}, two openings,
// the innermost pair and two closings. The depth must be at least 1, because depth - 1 on an
// unsigned zero wraps to a huge count.
std::string NestedObjects(std::size_t depth) {
  std::string text;
  for (std::size_t level = 1; level < depth; ++level) {
    text += R"({"a":)";
  }
  return text + "{}" + std::string(depth - 1, '}');
}

TEST_F(PackageJsonTest, NestingIsBoundedAtParseTime) {
  // The limit itself is still accepted; one level more is refused.
  WritePackageJson(NestedObjects(kMaxPackageJsonDepth));
  EXPECT_EQ(hasPackageJsonKey(Project(), {"a", "a", "a"}), true);

  WritePackageJson(NestedObjects(kMaxPackageJsonDepth + 1));
  ExpectBadPackageJson(hasPackageJsonKey(Project(), {"a"}), "is nested deeper than 512 levels");

  // Far deeper than any stack would survive a recursive reader.
  WritePackageJson(std::string(4'000'000, '['));
  // The brackets are left unclosed, yet the error names the nesting, so the depth check has to act
  // before the parser reaches the end. At 4,000,000 bytes the file is under the size limit, which
  // keeps that check out of the way.
  ExpectBadPackageJson(getTemplateInformation(Project()), "is nested deeper than 512 levels");
}

TEST_F(PackageJsonTest, SizeIsBoundedAt16MiB) {
  const std::string prefix = R"({"a":")";
  const std::string suffix = R"("})";
  // The filler takes up what the 6 bytes of prefix and 2 of suffix leave, so the file is exactly
  // as large as allowed.
  const std::string filler(kMaxPackageJsonBytes - prefix.size() - suffix.size(), 'x');
  WritePackageJson(prefix + filler + suffix);
  EXPECT_EQ(getPackageJsonKeyString(Project(), {"a"}).value_or("").size(), filler.size());

  // A trailing blank is valid JSON, so the one extra byte can only be refused for size.
  WritePackageJson(prefix + filler + suffix + " ");
  ExpectBadPackageJson(getPackageJsonKeyString(Project(), {"a"}), "is larger than 16 MiB");
}

TEST_F(PackageJsonTest, OnlyARegularFileInsideTheProjectIsRead) {
  std::filesystem::create_directory(Project() / "package.json");
  ExpectBadPackageJson(getTemplateInformation(Project()), "is not a regular file");
  // Each stage puts something else at the same path, and mkfifo or create_symlink would fail if
  // the earlier entry were still there.
  std::filesystem::remove(Project() / "package.json");

  // A named pipe would block a reader that opened it blindly.
  ASSERT_EQ(::mkfifo((Project() / "package.json").c_str(), 0600), 0);
  ExpectBadPackageJson(getTemplateInformation(Project()), "is not a regular file");
  std::filesystem::remove(Project() / "package.json");

  const TempFolder elsewhere;
  elsewhere.Write("package.json", R"({"templateName": "electron"})");
  std::filesystem::create_symlink(elsewhere.Path() / "package.json", Project() / "package.json");
  ExpectBadPackageJson(templateNameMatches(Project(), "electron"), "links outside the project folder");
  // Removing a symbolic link takes away the link and leaves its target alone.
  std::filesystem::remove(Project() / "package.json");

  folder_.Write("real/package.json", R"({"templateName": "electron"})");
  // A relative target is resolved from the link's own folder, so this one stays inside the project
  // and is followed.
  std::filesystem::create_symlink("real/package.json", Project() / "package.json");
  EXPECT_EQ(templateNameMatches(Project(), "electron"), true);
}

TEST_F(PackageJsonTest, AFileThatCannotBeReadIsItsOwnError) {
  // Root can read a file whatever its mode, so the refusal tested below would not occur.
  if (::geteuid() == 0) {
    GTEST_SKIP() << "permissions do not stop the superuser";
  }
  // Written through the folder directly, since WritePackageJson has no argument for the
  // permissions.
  folder_.Write("package.json", "{}", std::filesystem::perms::none);
  Result<TemplateInformation> information = getTemplateInformation(Project());
  ASSERT_FALSE(information);
  EXPECT_FALSE(information.error().Is(core::BadPackageJson));
  EXPECT_THAT(information.error().Text(), HasSubstr("Permission denied"));
}

}  // namespace
}  // namespace velm::project
