// A template archive made into a new project: which entries become which
// files, the rewritten package.json, the commit channel, and archives that
// try to write where they must not.
#include "project/template_extraction.hpp"

#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/store.hpp"
#include "core/app.hpp"
#include "support/file_checks.hpp"
#include "support/jwt_maker.hpp"
#include "support/registry_fake.hpp"
#include "support/registry_folder.hpp"
#include "support/tar_builder.hpp"
#include "support/temp_folder.hpp"
#include "term/sink.hpp"

namespace velm::project {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using velm::testing::TarBuilder;

// Writes template archives to disk, unpacks them with unArchiveTemplate into a project folder and
// compares the files, the printed lines or the error with what is expected. The fixture sets the
// configuration that extraction draws on, and Extract runs an archive through with default version
// and channel. On the latest channel no request reaches the registry fake, while the commit
// channel asks it for versions. The dependencies in this constant are what the commit test expects
// to be overridden or left, so the two change together.
constexpr const char* kTemplatePackageJson = R"({
  "name": "template-electron",
  "version": "0.0.1",
  "engines": {"velm": "<20.0.2 & >1.0.0"},
  "dependencies": {"@vantile/runtime": "^20.1.0", "react": "18.2.0"},
  "devDependencies": {"@vantile/cli": "~20.0.0"},
  "resolutions": {"left-pad": "1.3.0"}
})";

// Gathers what the renderer prints so that a test can compare it as one string. The lock covers
// both the append and the copy made by Text, so reading while another thread writes gives a
// consistent string.
class LineSink final : public term::Sink {
 public:
  Status Write(std::string_view bytes) override {
    const std::lock_guard lock(mutex_);
    text_ += bytes;
    return {};
  }
  [[nodiscard]] std::string Text() const {
    const std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

using velm::testing::ModeOf;
using velm::testing::ReadBytes;

// Every file below `folder`, as relative paths.
std::vector<std::string> FilesBelow(const fs::path& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // is_directory follows links, so a link to a folder is left out of the list, and the iterator
    // does not descend into it by default. The order is whatever the file system gives, so lists
    // of several files are compared unordered.
    if (!entry.is_directory()) {
      files.push_back(fs::relative(entry.path(), folder).string());
    }
  }
  return files;
}

// Mixes entries that must arrive with entries that must not: the package's own package.json and
// README.md lie outside package/template, and the two .bin files lie inside it but are skipped.
// The nested .npmrc has braces that would not render, to show that it is copied as it is.
TarBuilder FullTemplate() {
  return TarBuilder()
      .Folder("package")
      .File("package/package.json", R"({"name": "@vantile/template-electron"})")
      .File("package/README.md", "registry package notes")
      .Folder("package/template")
      .File("package/template/.npmrc", "registry={{ .Registry }}\nalways-auth=false\n")
      .File("package/template/.yarnrc.yml", "npmRegistryServer: \"{{.Registry}}\"\n")
      .File("package/template/package.json", kTemplatePackageJson)
      .File("package/template/yarn.lock", "# lock\n")
      .File("package/template/electron.bin", "never")
      .File("package/template/resources.bin", "never")
      .File("package/template/scripts/run.sh", "#!/bin/sh\n", 0755)
      .File("package/template/src/deep/.npmrc", "{{ not rendered }}", 0600);
}

class TemplateExtractionTest : public ::testing::Test {
 protected:
  // The members are already built when this body runs, so the registry's address can go into the
  // configuration. The token supplies userID, the email becomes author, and the registry address
  // fills the {{.Registry}} fields.
  TemplateExtractionTest() {
    app_->Config().Set(config::kToken, velm::testing::JwtWithoutExpiry("user-7"));
    app_->Config().Set(config::kEmail, "dev@example.test");
    app_->Config().Set(config::kRegistry, registry_.BaseUrl());
    fs::create_directories(Project());
  }

  [[nodiscard]] fs::path Project() const { return temp_.Path() / "project"; }

  Status Extract(const TarBuilder& archive, const std::string& version = "20.1.0",
                 const std::string& channel = "latest") {
    // The archive lies beside the project folder, so it does not turn up in FilesBelow(Project()).
    const fs::path file = archive.WriteTo(temp_.Path() / "template.tgz");
    return unArchiveTemplate(file, Project(), "My App", "electron", renderer_, version, channel);
  }

  [[nodiscard]] nlohmann::json PackageJson() const {
    return nlohmann::json::parse(ReadBytes(Project() / "package.json"));
  }

  core::ScopedApp app_;
  velm::testing::TempFolder temp_;
  velm::testing::RegistryFake registry_;
  // Declared before renderer_, whose initialiser takes this sink; members are built in the order
  // of declaration.
  std::shared_ptr<LineSink> lines_ = std::make_shared<LineSink>();
  std::shared_ptr<term::renderer::Renderer> renderer_ =
      term::renderer::Renderer::New({.out = lines_, .renderAnimation = false, .reporter = nullptr});
};

TEST_F(TemplateExtractionTest, WritesTemplateFilesByTheirRules) {
  Status extracted = Extract(FullTemplate());
  ASSERT_TRUE(extracted.has_value()) << extracted.error().Text();

  // Six of the archive's ten files arrive, with the package/template prefix taken off.
  EXPECT_THAT(FilesBelow(Project()), UnorderedElementsAre(".npmrc", ".yarnrc.yml", "package.json",
                                                          "yarn.lock", "scripts/run.sh", "src/deep/.npmrc"));
  EXPECT_EQ(ReadBytes(Project() / ".npmrc"), "registry=" + registry_.BaseUrl() + "\nalways-auth=false\n");
  EXPECT_EQ(ReadBytes(Project() / ".yarnrc.yml"), "npmRegistryServer: \"" + registry_.BaseUrl() + "\"\n");
  EXPECT_EQ(ReadBytes(Project() / "src/deep/.npmrc"), "{{ not rendered }}");
  EXPECT_EQ(ReadBytes(Project() / "yarn.lock"), "# lock\n");
  EXPECT_EQ(ModeOf(Project() / "scripts/run.sh"), 0755U);
  EXPECT_EQ(ModeOf(Project() / "src/deep/.npmrc"), 0600U);
  EXPECT_EQ(ModeOf(Project() / "package.json"), 0644U);
  EXPECT_EQ(lines_->Text(), "");
}

TEST_F(TemplateExtractionTest, WritesTheNewProjectsPackageJson) {
  ASSERT_TRUE(Extract(FullTemplate()).has_value());

  const std::string text = ReadBytes(Project() / "package.json");
  // Compared as raw text, because parsing would hide the two-space indent and whether <, & and >
  // are written as themselves or as escapes.
  EXPECT_THAT(text, HasSubstr("\n  \"engines\": {\n    \"velm\": \"<20.0.2 & >1.0.0\"\n  },\n"));
  EXPECT_TRUE(text.ends_with("}\n"));
  const nlohmann::json written = PackageJson();
  std::vector<std::string> keys;
  for (const auto& [key, value] : written.items()) {
    keys.push_back(key);
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // One argument, "My App", gives both names: lower case with a hyphen here, unchanged in
  // productName.
  EXPECT_EQ(written["name"], "my-app");
  EXPECT_EQ(written["productName"], "My App");
  EXPECT_EQ(written["description"], "");
  EXPECT_EQ(written["author"], "dev@example.test");
  EXPECT_EQ(written["templateName"], "electron");
  EXPECT_EQ(written["templateVersion"], "20.1.0");
  EXPECT_EQ(written["templateChannel"], "latest");
  EXPECT_EQ(written["userID"], "user-7");
  EXPECT_FALSE(written.contains("vantile"));
  EXPECT_EQ(written["dependencies"]["@vantile/runtime"], "^20.1.0");
  // The versions were kept as the template had them, so there was nothing to look up.
  EXPECT_EQ(registry_.TotalRequests(), 0);
}

TEST_F(TemplateExtractionTest, MarksTemplatesBefore20_0_2) {
  struct Case {
    std::string version;
    bool marked;
  };
  // The mark is for versions below 20.0.2, with that version itself left unmarked. A prerelease
  // such as 20.0.1-next.4 counts as older, and next, which is no version number, is marked too.
  for (const Case& c :
       {Case{"20.0.2", false}, Case{"20.0.1", true}, Case{"20.0.1-next.4", true}, Case{"next", true}}) {
    SCOPED_TRACE(c.version);
    // A new folder for each case, so that a package.json left by the previous one cannot satisfy
    // the check.
    fs::remove_all(Project());
    fs::create_directories(Project());
    ASSERT_TRUE(Extract(FullTemplate(), c.version).has_value());
    EXPECT_EQ(PackageJson().contains("vantile"), c.marked);
    if (c.marked) {
      EXPECT_EQ(PackageJson()["vantile"], true);
    }
  }
}

TEST_F(TemplateExtractionTest, OnTheCommitChannelFollowsTheNewestVantilePackagesAndDropsTheLock) {
  velm::testing::RegistryFolder folder(temp_.Path() / "registry", registry_.BaseUrl());
  folder.Tag("@vantile/runtime", "commit", "20.2.0-commit.1");
  folder.Tag("@vantile/cli", "commit", "20.2.0-commit.2");
  for (const auto& [package, version] :
       {std::pair{"@vantile/runtime", "20.2.0-commit.1"}, std::pair{"@vantile/cli", "20.2.0-commit.2"}}) {
    folder.Publish(package, version, "archive");
  }
  registry_.ServeFolder(folder.Root());

  Status extracted = Extract(FullTemplate(), "20.1.0", "commit");
  ASSERT_TRUE(extracted.has_value()) << extracted.error().Text();

  // The archive does carry a yarn.lock, so its absence shows that the commit channel leaves it
  // out.
  EXPECT_FALSE(fs::exists(Project() / "yarn.lock"));
  const nlohmann::json written = PackageJson();
  EXPECT_EQ(written["dependencies"]["@vantile/runtime"], "20.2.0-commit.1");
  EXPECT_EQ(written["dependencies"]["react"], "18.2.0");
  EXPECT_EQ(written["devDependencies"]["@vantile/cli"], "20.2.0-commit.2");
  // Overrides are added to the template's own resolutions, so left-pad stays beside them. nlohmann
  // reads this list of pairs that start with strings as an object, which makes the comparison
  // independent of order.
  EXPECT_EQ(written["resolutions"], nlohmann::json({{"@vantile/runtime", "20.2.0-commit.1"},
                                                    {"@vantile/cli", "20.2.0-commit.2"},
                                                    {"left-pad", "1.3.0"}}));
  EXPECT_EQ(written["templateChannel"], "commit");
  EXPECT_EQ(lines_->Text(),
            "Overriding dependency @vantile/runtime version ^20.1.0 with 20.2.0-commit.1\n"
            "Overriding dev dependency @vantile/cli version ~20.0.0 with 20.2.0-commit.2\n");
}

TEST_F(TemplateExtractionTest, AFailedCommitLookupWritesNoPackageJson) {
  // No registry folder is served here, so the lookup for the commit versions ends in a 404. It has
  // to come before the write, or a package.json would be left behind.
  Status extracted = Extract(FullTemplate(), "20.1.0", "commit");
  ASSERT_FALSE(extracted.has_value());
  EXPECT_THAT(extracted.error().Text(), HasSubstr("walking package/template/package.json: "));
  EXPECT_THAT(extracted.error().Text(), HasSubstr("responding with a 404"));
  EXPECT_FALSE(fs::exists(Project() / "package.json"));
}

TEST_F(TemplateExtractionTest, AnArchiveWithoutPackageJsonMakesAProjectWithoutOne) {
  Status extracted = Extract(TarBuilder().File("package/template/index.js", "run()"));
  ASSERT_TRUE(extracted.has_value()) << extracted.error().Text();
  EXPECT_THAT(FilesBelow(Project()), ElementsAre("index.js"));
}

TEST_F(TemplateExtractionTest, ErrorsNameTheEntryAndWhatFailed) {
  struct Case {
    const char* title;
    TarBuilder archive;
    std::string text;
  };
  // The first error carries two names, the entry being walked and the template, which is npmrc
  // without its dot. "{" fails to parse, while "[]" parses and is refused for its type, so the two
  // messages stay apart.
  const Case cases[] = {
      {"template action", TarBuilder().File("package/template/.npmrc", "{{ .Registry | printf }}"),
       "walking package/template/.npmrc: template: npmrc:1: "},
      {"package.json not JSON", TarBuilder().File("package/template/package.json", "{"),
       "walking package/template/package.json: the template's package.json is not valid JSON"},
      {"package.json not an object", TarBuilder().File("package/template/package.json", "[]"),
       "walking package/template/package.json: the template's package.json is not a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Status extracted = Extract(c.archive);
    ASSERT_FALSE(extracted.has_value());
    EXPECT_THAT(extracted.error().Text(), ::testing::StartsWith(c.text));
  }
}

TEST_F(TemplateExtractionTest, HostileEntriesWriteNothingOutsideTheProject) {
  const fs::path outside = temp_.Path() / "outside";
  fs::create_directories(outside);
  // The temporary stream closes at the end of this statement, so the text is on disk before an
  // archive is unpacked.
  std::ofstream(outside / "sentinel") << "untouched";
  // Stays in place through the whole loop; the second case needs it, since its entry looks like an
  // ordinary file below the project and would reach the sentinel through this link.
  fs::create_symlink(outside, Project() / "linked");
  struct Case {
    const char* title;
    TarBuilder archive;
    std::string why;
  };
  const Case cases[] = {
      {"climbing out", TarBuilder().File("package/template/../../outside/sentinel", "pwned"),
       "walking package/template/../../outside/sentinel: "},
      {"through a link on disk", TarBuilder().File("package/template/linked/sentinel", "pwned"),
       "symbolic link"},
      {"a symbolic link", TarBuilder().Symlink("package/template/link", "../outside/sentinel"),
       "a template holds only files and folders"},
      {"a hard link", TarBuilder().HardLink("package/template/hard", "package/template/x"),
       "a template holds only files and folders"},
      {"a FIFO", TarBuilder().Special("package/template/fifo", AE_IFIFO),
       "a template holds only files and folders"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Status extracted = Extract(c.archive);
    ASSERT_FALSE(extracted.has_value());
    EXPECT_THAT(extracted.error().Text(), HasSubstr(c.why));
    EXPECT_EQ(ReadBytes(outside / "sentinel"), "untouched");
    // The content check catches an overwrite and the listing catches a new file, so both are
    // needed.
    EXPECT_THAT(FilesBelow(outside), ElementsAre("sentinel"));
  }
}

TEST_F(TemplateExtractionTest, AnUnreadableTokenEndsTheExtractionBeforeTheArchiveIsOpened) {
  app_->Config().Set(config::kToken, "not a token");
  // missing.tgz was not written, so opening it would fail. An error that does not speak of the
  // archive shows that the token is read first. Extract would write an archive, so it is not used
  // here.
  Status extracted = unArchiveTemplate(temp_.Path() / "missing.tgz", Project(), "My App", "electron",
                                       renderer_, "20.1.0", "latest");
  ASSERT_FALSE(extracted.has_value());
  EXPECT_THAT(extracted.error().Text(), ::testing::Not(HasSubstr("archive")));
  EXPECT_TRUE(fs::is_empty(Project()));
}

}  // namespace
}  // namespace velm::project
