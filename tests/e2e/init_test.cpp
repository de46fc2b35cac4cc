// Creating a project as a developer does: `velm init` against a registry on
// loopback, with a fake yarn.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/project_fixture.hpp"
#include "support/small_disk.hpp"

namespace velm::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Runs `velm init` against fake services and a fake yarn, then inspects the project folder, the
// recorded yarn calls and the printed text. A test publishes templates, tags and bulk caches
// first, because velm looks them up during the run. Failures are checked from both sides: the
// message and exit code, and what was left in the folder. Project() is where the name my-app leads
// from the working folder, so tests that use another target build their own path.
class Init : public ProjectFixture {
 protected:
  [[nodiscard]] fs::path Project() const { return env_.WorkDir() / "my-app"; }
};

TEST_F(Init, CreatesAProjectFromTheNewestTemplate) {
  PublishSampleRegistry();

  const RunResult result = Velm({"init", "my-app", "--product-name", "My App"});

  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  const nlohmann::json packageJson = ProjectPackageJson(Project());
  EXPECT_EQ(packageJson["name"], "my-app");
  EXPECT_EQ(packageJson["productName"], "My App");
  EXPECT_EQ(packageJson["templateVersion"], "20.1.0");
  EXPECT_EQ(packageJson["templateChannel"], "latest");
  EXPECT_EQ(packageJson["userID"], "user-7");
  EXPECT_EQ(packageJson["author"], "dev@example.test");
  EXPECT_EQ(env_.ReadFile(Project() / ".npmrc"), "registry=" + registry_.BaseUrl() + "\n");
  EXPECT_EQ(env_.ReadFile(Project() / ".yarn/cache/bulk.zip"), "cache");
  EXPECT_EQ(env_.ReadFile(Project() / ".yarn/cache/bulk-win32-x64.zip"), "cache");
  // This template version does not take its runtime from the registry, so the runtime's archive
  // must neither be unpacked here nor, as checked below, requested at all.
  EXPECT_FALSE(fs::exists(Project() / "electron.bin"));

  const std::vector<CallRecord> calls = YarnCallsIn(Project());
  // An ASSERT, since the next line indexes the first call and must not run on an empty list.
  ASSERT_THAT(ArgsOf(calls), ElementsAre(std::vector<std::string>{"install"}));
  // The group's id is that of yarn's parent. If velm is process 100 and yarn 101, yarn's group is
  // 100; in a group of its own it would be 101.
  EXPECT_EQ(calls[0].pgid, calls[0].ppid) << "yarn install shares velm's process group";
  EXPECT_EQ(registry_.RequestCount("/" + std::string(kElectronResource)), 0);
  EXPECT_THAT(result.out, HasSubstr("Installed dependencies\n"));
  EXPECT_THAT(result.out,
              HasSubstr(" has been successfully setup from the electron template, version 20.1.0.\n\n"
                        "  To run, invoke \"velm start\" from  " +
                        Project().string() + "\n  Additional instructions are available at "));
}

TEST_F(Init, AskedForTheProductNameRefusesAnUnderscoreAndTakesTheNextAnswer) {
  PublishSampleRegistry();

  // The input holds two answers: my_app is refused for its underscore, and the question then takes
  // My App from the next line.
  const RunResult result = Velm({"init", "my-app"}, {.stdinText = "my_app\nMy App\n"});

  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("Please enter the name of your product below"));
  EXPECT_THAT(result.out,
              HasSubstr("The product name must contain only letters, numbers, spaces and hyphens"));
  EXPECT_EQ(ProjectPackageJson(Project())["productName"], "My App");
}

// Without a terminal or a scripted answer, the question cannot be asked: the
// run fails and says which option answers it.
TEST_F(Init, AProductNameNoOneCanTypeNamesItsOption) {
  PublishSampleRegistry();

  const RunResult result = Velm({"init", "my-app"});

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.out, HasSubstr("Cannot ask for the product name: the input has ended. Give it with "
                                    "--product-name.\n"));
  EXPECT_FALSE(fs::exists(Project() / "package.json"));
}

// Ctrl+C while the new project's setup script runs ends init there: the
// project is not announced as set up, and nothing is reported as failed.
TEST_F(Init, CtrlCDuringTheSetupScriptEndsTheRunWithoutAClosingLine) {
  nlohmann::json packageJson = TemplatePackageJson(false);
  // A setup entry among the template's scripts is what makes velm run `yarn run setup` after the
  // install.
  packageJson["scripts"] = {{"setup", "node setup.js"}};
  PublishTemplate("20.1.0", packageJson);
  folder_.Tag(kTemplatePackage, "latest", "20.1.0");
  PublishBulkCaches("20.1.0");
  // The fake prints its line and then keeps running, so the script cannot finish before the
  // interrupt arrives.
  env_.Fakes().Script("yarn", {{.args = {"run", "setup"}, .out = "ready\n", .forever = true}});

  const std::unique_ptr<PtySession> velm = StartVelmInPty({"init", "my-app", "-n", "My App"}, env_);
  // Waiting for the script's own output proves that it has started. Without this the Ctrl+C could
  // land during the download or the install and test something else.
  ASSERT_TRUE(velm->ExpectOutput("ready")) << velm->Output();
  velm->SendControlC();

  // An interrupt counts as the user's choice, so the exit code is 0 even though the project was
  // not finished.
  EXPECT_EQ(velm->Wait(), 0) << velm->Output();
  EXPECT_THAT(velm->Output(), Not(HasSubstr("successfully setup")));
  EXPECT_THAT(velm->Output(), Not(HasSubstr("Could not")));
}

TEST_F(Init, TheSameNameGivenAsAnOptionIsTakenAsItIs) {
  PublishSampleRegistry();

  const RunResult result = Velm({"init", "my-app", "-n", "my_app"});

  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_THAT(result.out, Not(HasSubstr("Please enter the name of your product")));
  EXPECT_EQ(ProjectPackageJson(Project())["productName"], "my_app");
  // The package name follows the product name and not the folder: the folder is my-app, yet the
  // name becomes my_app.
  EXPECT_EQ(ProjectPackageJson(Project())["name"], "my_app");
}

TEST_F(Init, AnOlderElectronTemplateAtAVersionGetsItsRuntimeFromTheRegistry) {
  PublishSampleRegistry();
  ScriptYarnForElectron(Project());

  // The template's version and --version differ on purpose. The assertions below show that
  // templateVersion keeps the one written after the at sign, 20.0.1.
  const RunResult result =
      Velm({"init", "my-app", "--template", "electron@20.0.1", "--version", "20.1.0", "-n", "My App"});

  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  const nlohmann::json packageJson = ProjectPackageJson(Project());
  EXPECT_EQ(packageJson["templateVersion"], "20.0.1");
  EXPECT_EQ(packageJson["vantile"], true);
  const fs::path electron = Project() / "node_modules/electron";
  // The runtime in dist has to be the one from the registry's archive, nested folders included,
  // and the absence of stale.txt below shows that dist was replaced and not merely added to.
  EXPECT_EQ(env_.ReadFile(electron / "dist/electron.exe"), "runtime");
  EXPECT_EQ(env_.ReadFile(electron / "dist/locales/en.pak"), "en");
  EXPECT_FALSE(fs::exists(electron / "dist/stale.txt"));
  // Electron's package reads the name of its executable, relative to dist, from this file, so it
  // has to match the file just unpacked.
  EXPECT_EQ(env_.ReadFile(electron / "path.txt"), "electron.exe");
  const std::vector<CallRecord> calls = YarnCallsIn(Project());
  // The order is part of the check: install comes first, then the question where Electron was
  // resolved, then the editor integration. The index used on the next line relies on there being
  // three calls.
  ASSERT_THAT(ArgsOf(calls), ElementsAre(std::vector<std::string>{"install"}, ResolveElectronRule("").args,
                                         std::vector<std::string>{"dlx", "@yarnpkg/sdks", "vscode"}));
  EXPECT_EQ(calls[2].pgid, calls[2].pid) << "the editor integration runs in a group of its own";
  EXPECT_THAT(result.out, HasSubstr("Unpacked Electron\n"));
  EXPECT_THAT(result.out, HasSubstr("Added Typescript VSCode integration."));
  EXPECT_THAT(result.out, HasSubstr("Skipping bulk cache download\n"));
}

TEST_F(Init, ATemplateWithABareAtSignIsTheNewestOnTheChannel) {
  PublishSampleRegistry();

  const RunResult result = Velm({"init", "my-app", "--template", "electron@", "-n", "My App"});

  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  // Nothing after the at sign means no version was asked for, so the channel's tag decides and
  // gives 20.1.0. That version is past the point where the runtime comes from the registry, hence
  // no request for it.
  EXPECT_EQ(ProjectPackageJson(Project())["templateVersion"], "20.1.0");
  EXPECT_EQ(registry_.RequestCount("/" + std::string(kElectronResource)), 0);
}

TEST_F(Init, OnlyElectronTemplatesBefore20_0_2GetTheRegistrysElectron) {
  // The flag drives two checks: the number of runtime downloads and whether path.txt was written.
  struct Case {
    std::string templateName;
    std::string version;
    bool electronFromRegistry;
  };
  // The first two rows sit on either side of the boundary: 20.0.1 is the last patch before 20.0.2.
  // The third keeps the older version and changes the template's name, which shows that the
  // version alone is not enough.
  const Case cases[] = {
      {"electron", "20.0.1", true},
      {"electron", "20.0.2", false},
      {"other", "20.0.1", false},
  };
  folder_.Resource(kElectronResource, TarBuilder().File("electron.exe", "runtime", 0755).TarGz());
  for (const Case& c : cases) {
    const std::string title = c.templateName + "@" + c.version;
    SCOPED_TRACE(title);
    // Every case's template holds an Electron development dependency.
    folder_.Publish("@vantile/template-" + c.templateName, c.version,
                    TemplateArchive(TemplatePackageJson(true)), ">=0.1.0");
    // A folder for each row, since init refuses a target that already has visible files.
    const fs::path project = env_.WorkDir() / (c.templateName + "-" + c.version);
    ScriptYarnForElectron(project);
    // The registry counts requests over the whole loop, so the result is a difference: the first
    // row takes the count from 0 to 1 and gives 1, the second leaves it at 1 and gives 0.
    const int downloadsBefore = registry_.RequestCount("/" + std::string(kElectronResource));

    const RunResult result = Velm({"init", project.string(), "--template", title, "-n", "My App"});

    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(ProjectPackageJson(project)["templateName"], c.templateName);
    EXPECT_EQ(registry_.RequestCount("/" + std::string(kElectronResource)) - downloadsBefore,
              c.electronFromRegistry ? 1 : 0);
    EXPECT_EQ(fs::exists(project / "node_modules/electron/path.txt"), c.electronFromRegistry);
  }
}

TEST_F(Init, ATemplateVersionTheRegistryDoesNotHaveMakesNoProject) {
  PublishSampleRegistry();

  const RunResult result = Velm({"init", "my-app", "--template", "electron@1.4.0", "-n", "My App"});

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.out, HasSubstr("Could not init project.\n"));
  // Waits up to ten seconds for the report instead of reading the list once, so a slow delivery
  // does not fail the test.
  EXPECT_TRUE(sentry_.WaitForEvents(1, std::chrono::seconds(10))) << "a failed init is reported";
  // is_empty throws for a missing path, so this also requires that the folder itself was made.
  EXPECT_TRUE(fs::is_empty(Project()));
  EXPECT_THAT(YarnCallsIn(Project()), IsEmpty());
}

TEST_F(Init, WithoutBulkCachesWarnsAndCreatesTheProjectAllTheSame) {
  // Publishes a version for which the test adds no bulk caches. The install then has to do without
  // them, and the run still has to succeed.
  PublishTemplate("20.2.0", TemplatePackageJson(false));
  folder_.Tag(kTemplatePackage, "latest", "20.2.0");

  const RunResult result = Velm({"init", "my-app", "-n", "My App"});

  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("Skipping bulk cache download\n"));
  EXPECT_EQ(ProjectPackageJson(Project())["templateVersion"], "20.2.0");
  EXPECT_THAT(ArgsOf(YarnCallsIn(Project())), ElementsAre(std::vector<std::string>{"install"}));
}

// A bulk cache larger than the disk holds is skipped as any other failed
// one, and leaves no file of zeros among the package manager's cache.
TEST_F(Init, ABulkCacheThatDoesNotFitIsSkipped) {
  // A named local, so it lasts through the run and the file checks below. It is set up at the
  // project's path before velm starts, which makes init write onto it.
  const SmallDisk disk(Project());
  if (!disk.Mounted()) {
    GTEST_SKIP() << disk.WhyNot();
  }
  PublishSampleRegistry();
  // The small entry is added before the big one, so unpacking can be under way when the space runs
  // out. Zeros compress to very little, so the archive stays small and its size shows when it is
  // unpacked.
  folder_.Resource("caches/template-electron-v20.1.0-cache.tar.gz",
                   TarBuilder()
                       .File(".yarn/cache/small.zip", "cache")
                       .File(".yarn/cache/big.zip", std::string(kMoreThanTheSmallDisk, '\0'))
                       .TarGz());

  const RunResult result = Velm({"init", "my-app", "-n", "My App"});

  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("Skipping bulk cache download\n"));
  // What was written of the big entry has to be removed again: a truncated file here would look to
  // yarn like a cached package.
  EXPECT_FALSE(fs::exists(Project() / ".yarn/cache/big.zip"));
  EXPECT_EQ(ProjectPackageJson(Project())["templateVersion"], "20.1.0");
  EXPECT_THAT(ArgsOf(YarnCallsIn(Project())), ElementsAre(std::vector<std::string>{"install"}));
}

TEST_F(Init, ATemplateThatExcludesThisVelmWritesNoProjectFiles) {
  // The range asks for 99.0.0 or later, which the 1.0.0 under test cannot meet. Bulk caches are
  // published as well, so the empty folder below shows that none were unpacked before the refusal.
  PublishTemplate("20.1.0", TemplatePackageJson(false), ">=99.0.0");
  folder_.Tag(kTemplatePackage, "latest", "20.1.0");
  PublishBulkCaches("20.1.0");
  // A version inside the template's range, which the message is expected to name.
  vorn_.SetLatestVelm("99.1.0");

  const RunResult result = Velm({"init", "my-app", "-n", "My App"});

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.out, HasSubstr("99.1.0"));
  EXPECT_THAT(result.out, HasSubstr("requires Velm to be at version"));
  EXPECT_THAT(result.out, Not(HasSubstr("Could not init project.")));
  EXPECT_EQ(sentry_.Events().size(), 0U) << "a velm to update is no crash";
  // Has to hold before the next line, as is_empty throws when the path does not exist.
  ASSERT_TRUE(fs::is_directory(Project()));
  EXPECT_TRUE(fs::is_empty(Project()));
  EXPECT_THAT(YarnCallsIn(Project()), IsEmpty());
}

TEST_F(Init, TheTargetFolderMustBeEmpty) {
  PublishSampleRegistry();
  struct Case {
    const char* title;
    std::vector<std::string> files;
    std::string out;  // empty: the project is made
  };
  const Case cases[] = {
      {"missing, with its parents", {}, ""},
      {"only Finder's file", {".DS_Store"}, ""},
      {"only hidden entries",
       {".git/HEAD", ".env"},
       "[.env .git]\nDirectory not empty, contains hidden files\n"},
      {"a visible entry", {".env", "notes.txt"}, "Directory not empty\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // The counter gives each row a target of its own. In the first row no file is written, so
    // case0, deeper and app do not exist and init has to create them.
    const fs::path target = env_.WorkDir() / ("case" + std::to_string(n++)) / "deeper" / "app";
    for (const std::string& file : c.files) {
      env_.WriteFile(target / file, "x");
    }
    // The product name is given so that no question can fail the run before the folder's state
    // decides it.
    const RunResult result = Velm({"init", target.string(), "-n", "My App"});
    if (c.out.empty()) {
      EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
      EXPECT_TRUE(fs::exists(target / "package.json"));
    } else {
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_THAT(result.out, HasSubstr(c.out));
      EXPECT_FALSE(fs::exists(target / "package.json"));
    }
  }
}

TEST_F(Init, AFailingSetupScriptFailsTheInit) {
  nlohmann::json packageJson = TemplatePackageJson(false);
  packageJson["scripts"] = {{"setup", "node scripts/setup.js"}};
  PublishTemplate("20.1.0", packageJson);
  folder_.Tag(kTemplatePackage, "latest", "20.1.0");
  // The fake's exit code 1 is what the last line of the expected output reports as "exit status
  // 1".
  env_.Fakes().Script("yarn", {{.args = {"run", "setup"}, .exitCode = 1}});

  const RunResult result = Velm({"init", "my-app", "-n", "My App"});

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(
      result.out,
      HasSubstr("Could not run setup scripts\nCould not init project.\nyarn run setup: exit status 1\n"));
  const std::vector<CallRecord> calls = YarnCallsIn(Project());
  // The install precedes the setup script, and the checks below index the second call, so both
  // must be there.
  ASSERT_THAT(ArgsOf(calls),
              ElementsAre(std::vector<std::string>{"install"}, std::vector<std::string>{"run", "setup"}));
  // Its group id equals its own process id, unlike the install, which stays in velm's group.
  EXPECT_EQ(calls[1].pgid, calls[1].pid) << "the setup script runs in a group of its own";
  EXPECT_EQ(calls[1].Env("VELM_TOKEN"), env_.Get("VELM_TOKEN")) << "with velm's environment";
}

TEST_F(Init, OfflineItStopsBeforeAsking) {
  // Nothing is expected to listen on port 1 of the loopback address, so the connection is refused
  // at once and velm takes the machine for offline.
  env_.Set("VANTILE_PRODUCTION_REGISTRY", "http://127.0.0.1:1/");

  const RunResult result = Velm({"init", "my-app"});

  EXPECT_EQ(result.exitCode, 1);
  // An exact match, because no product name was given: had velm gone on to ask, the prompt or its
  // error would appear in the output.
  EXPECT_EQ(result.out, "No internet connection detected, please establish one before continuing\n");
  // The folder is not even created, whereas a template version that cannot be found leaves an
  // empty one behind.
  EXPECT_FALSE(fs::exists(Project()));
}

}  // namespace
}  // namespace velm::testing
