// Upgrading a project to a newer template as a developer does it: the built
// binary, a loopback registry, fake yarn, and the undo of a failed upgrade.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/template_registry.hpp"
#include "support/sentry_sink.hpp"
#include "support/tree_snapshot.hpp"

namespace velm::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::json;

// Each test sets up a project, publishes a newer template archive to the registry, runs `velm
// upgrade` and judges it by exit code, printed text, the files left behind and the calls that fake
// yarn recorded. The undo tests first make an upgrade fail, through a failing codemod or a project
// without devDependencies, and then run `velm upgrade --undo`. The template has to be published
// before the upgrade starts, and the undo depends on the backup folder which that upgrade leaves
// in the project.
constexpr const char* kBackupFolder = ".velm-upgrade-backup";
// A modern "electron" template and a newer one: installing such a project is
// yarn's work alone, no Electron runtime to fetch.
constexpr const char* kModernVersion = "20.5.0";
// Published for projects that WriteModernProject puts at kModernVersion. The two must differ,
// since an upgrade to the version a project already has is refused.
constexpr const char* kNewerModernVersion = "21.0.0";

// The dependencies cover the cases of the merge with kNewTemplate: zeta is in the project alone,
// react differs (17.0.0 against 18.0.0) and lodash is equal in both. The raw string keeps the
// backslashes of "quoted", so they reach package.json as JSON escapes.
constexpr const char* kProject = R"({
  "name": "my-app",
  "productName": "My App",
  "vantile": true,
  "templateName": "electron",
  "templateVersion": "13.0.0",
  "templateChannel": "next",
  "userID": "user-1",
  "dependencies": {"zeta": "1.0.0", "react": "17.0.0", "lodash": "4.0.0"},
  "devDependencies": {"typescript": "4.0.0"},
  "scripts": {"start": "velm start", "quoted": "echo \"hi\" \\ there", "own": "mine"}
})";

// Against kProject this adds a dependency, a whole "resolutions" object and the script "setup",
// while "start" collides with a script that the project already has.
constexpr const char* kNewTemplate = R"({
  "name": "template",
  "dependencies": {"react": "18.0.0", "lodash": "4.0.0", "added": "1.0.0"},
  "devDependencies": {"typescript": "5.0.0"},
  "resolutions": {"react": "18.0.0"},
  "scripts": {"start": "template start", "setup": "node setup.js"}
})";

// Fixture for a project on an old template. SetUp writes it, PublishNewTemplate offers the target
// and Upgrade runs the command, while YarnRunsInTheProject and RanCodemods read the fake yarn's
// call log afterwards. A test that needs another package.json writes it over the one from SetUp,
// and the yarn files and the source file stay.
class UpgradeCommand : public TemplateRegistryTest {
 protected:
  void SetUp() override {
    WriteProject(kProject);
    env_.WriteFile(".yarnrc.yml", "yarnPath: .yarn/releases/yarn-old.cjs\n");
    env_.WriteFile(".yarn/releases/yarn-old.cjs", "the old release\n");
    env_.WriteFile("src/index.ts", "export const mine = true;\n");
  }

  // With no arguments this offers 14.0.0 without migrations. A test that passes a migrations
  // archive also names that archive's version in `declared`. The range given here is what a
  // successful upgrade records as velmVersionRange.
  void PublishNewTemplate(const std::string& migrations = "", const std::vector<std::string>& declared = {},
                          const std::string& version = "14.0.0") {
    Publish(version, TemplateArchive(kNewTemplate, migrations), declared, ">=0.1.0");
  }

  // The project at kModernVersion, without `droppedKey` when one is named.
  void WriteModernProject(const std::string& droppedKey = "") const {
    Json project = Json::parse(kProject);
    project["templateVersion"] = kModernVersion;
    if (!droppedKey.empty()) {
      // Dropping "devDependencies" is how the undo tests get an upgrade that fails after the yarn
      // files were replaced but before anything is installed.
      project.erase(droppedKey);
    }
    WriteProject(project.dump());
  }

  // The yarn runs in the project, but for the version query every start makes.
  [[nodiscard]] std::vector<std::vector<std::string>> YarnRunsInTheProject() const {
    std::vector<std::vector<std::string>> runs;
    for (const CallRecord& call : env_.Fakes().Calls("yarn")) {
      // The paths are compared as written, without resolving links. The whole argument list must
      // equal "--version" to be skipped, so a run with further arguments is still counted.
      if (fs::path(call.cwd) == env_.WorkDir() && call.args != std::vector<std::string>{"--version"}) {
        runs.push_back(call.args);
      }
    }
    return runs;
  }

  // The default "--yes" skips the question. A test of the question itself passes empty options and
  // gives the answer as `stdinText`.
  RunResult Upgrade(const std::vector<std::string>& options = {"--yes"},
                    std::optional<std::string> stdinText = std::nullopt) {
    std::vector<std::string> args = {"upgrade"};
    args.insert(args.end(), options.begin(), options.end());
    return Velm(args, std::move(stdinText));
  }

  // kNewYarnrcTemplate as the project gets it: naming the configured registry.
  [[nodiscard]] std::string NewYarnrc() const {
    return "yarnPath: .yarn/releases/yarn-new.cjs\nnpmRegistryServer: \"" + registry_.BaseUrl() + "\"\n";
  }

  [[nodiscard]] bool RanCodemods() const {
    for (const CallRecord& call : env_.Fakes().Calls("yarn")) {
      // The check for empty arguments has to come first, because reading args[0] of an empty
      // vector is undefined.
      if (!call.args.empty() && call.args[0] == "jscodeshift") {
        return true;
      }
    }
    return false;
  }
};

// Follows a full merge. react goes from 17.0.0 to 18.0.0 and is reported, zeta is reported as
// left, "added" arrives, and lodash gets no line because both sides have 4.0.0.
TEST_F(UpgradeCommand, MergesTheTemplateTakesItsYarnFilesAndRecordsTheNewVersion) {
  PublishNewTemplate();

  const RunResult result = Upgrade();

  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_THAT(result.out, Not(HasSubstr("Are you sure")));
  EXPECT_THAT(result.out, HasSubstr("User package zeta: 1.0.0 being left\n"));
  EXPECT_THAT(result.out, HasSubstr("Updating react from 17.0.0 to 18.0.0\n"));
  EXPECT_THAT(result.out, HasSubstr("Updating typescript from 4.0.0 to 5.0.0\n"));
  EXPECT_THAT(result.out, Not(HasSubstr("lodash")));
  EXPECT_THAT(result.out, HasSubstr("Upgrade successful!\n"));

  const Json project = ProjectPackageJson();
  // These objects compare by keys and values, so the order of keys in the file plays no part.
  EXPECT_EQ(project["dependencies"],
            Json::parse(R"({"zeta": "1.0.0", "react": "18.0.0", "lodash": "4.0.0", "added": "1.0.0"})"));
  EXPECT_EQ(project["devDependencies"], Json::parse(R"({"typescript": "5.0.0"})"));
  EXPECT_EQ(project["resolutions"], Json::parse(R"({"react": "18.0.0"})"));
  // Scripts merge the other way round from dependencies: the project's own "start" wins over
  // "template start", and only the missing "setup" is taken over.
  EXPECT_EQ(project["scripts"], Json::parse(R"({"start": "velm start", "quoted": "echo \"hi\" \\ there",
                                                "own": "mine", "setup": "node setup.js"})"));
  EXPECT_EQ(project["templateVersion"], "14.0.0");
  EXPECT_EQ(project["templateChannel"], "next");
  EXPECT_EQ(project["velmVersionRange"], ">=0.1.0");
  EXPECT_EQ(project["productName"], "My App");
  // Reads the raw text, since a parsed value could not show whether the escapes were written back
  // as they stood.
  EXPECT_THAT(*env_.ReadFile("package.json"), HasSubstr(R"("quoted": "echo \"hi\" \\ there")"));

  EXPECT_EQ(env_.ReadFile(".yarnrc.yml"), NewYarnrc());
  EXPECT_EQ(env_.ReadFile(".yarn/releases/yarn-new.cjs"), "the new release\n");
  // The old release stays beside the new one; only .yarnrc.yml decides which of them is used.
  EXPECT_EQ(env_.ReadFile(".yarn/releases/yarn-old.cjs"), "the old release\n");
  EXPECT_EQ(env_.ReadFile("src/index.ts"), "export const mine = true;\n");
  const std::vector<CallRecord> yarn = env_.Fakes().Calls("yarn");
  EXPECT_TRUE(std::ranges::any_of(
      yarn, [](const CallRecord& call) { return call.args == std::vector<std::string>{"install"}; }));
  // Success does not remove the backup.
  EXPECT_TRUE(fs::exists(env_.WorkDir() / kBackupFolder / "manifest.json"));
}

// The migration replaces package.json during the upgrade, so the final write has to build on the
// file as it is then and not on a copy read at the start. "migrated" proves that, while
// "templateChannel", which the replacement lacks, must still come out as "next".
TEST_F(UpgradeCommand, TheFinalPackageJsonKeepsWhatAMigrationChanged) {
  const std::string migrated = R"({"name": "my-app", "vantile": true, "templateName": "electron",
                                   "templateVersion": "13.0.0", "migrated": true})";
  PublishNewTemplate(
      MigrationsArchive("14.0.0", R"({"codemods": {}, "replacements": {"p.json": "package.json"}})",
                        {{"p.json", migrated}}),
      {"14.0.0"});

  const RunResult result = Upgrade();

  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  const Json project = ProjectPackageJson();
  EXPECT_EQ(project["migrated"], true);
  EXPECT_EQ(project["templateVersion"], "14.0.0");
  EXPECT_EQ(project["templateChannel"], "next");
}

// Two versions are asked for, 14.0.0 after the @ and 15.0.0 through --version, and both are
// published. The tarball counts of 1 and 0 show that the other one was not even downloaded.
TEST_F(UpgradeCommand, AVersionNamedAfterTheTemplateIsTheOneTaken) {
  PublishNewTemplate();
  Publish("15.0.0", TemplateArchive(kNewTemplate), {}, ">=0.1.0");

  const RunResult result = Upgrade({"--yes", "--template", "electron@14.0.0", "--version", "15.0.0"});

  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(ProjectPackageJson()["templateVersion"], "14.0.0");
  EXPECT_EQ(registry_.RequestCount(TarballPath("14.0.0")), 1);
  EXPECT_EQ(registry_.RequestCount(TarballPath("15.0.0")), 0);
}

// The third argument of TemplateArchive supplies a .yarnrc.yml with a pipeline (`| quote`), which
// the renderer rejects. The old file and version 13.0.0 must both survive the failure.
TEST_F(UpgradeCommand, AYarnrcThatCannotBeRenderedFailsTheUpgradeAndIsNotWritten) {
  Publish("14.0.0", TemplateArchive(kNewTemplate, "", "npmRegistryServer: \"{{ .Registry | quote }}\"\n"), {},
          ">=0.1.0");

  const RunResult result = Upgrade();

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.out,
              HasSubstr("Could not upgrade\nwalking package/template/.yarnrc.yml: the new "
                        "template's .yarnrc.yml cannot be rendered: template: yarnrc:1: pipelines "
                        "are not supported\n"));
  EXPECT_EQ(env_.ReadFile(".yarnrc.yml"), "yarnPath: .yarn/releases/yarn-old.cjs\n");
  EXPECT_EQ(ProjectPackageJson()["templateVersion"], "13.0.0");
}

// Pins down the half-done state that makes the undo necessary: .yarnrc.yml is already the new one,
// while package.json still says 13.0.0.
TEST_F(UpgradeCommand, AProjectWithoutDevDependenciesFailsAfterTheYarnFilesWereReplaced) {
  Json project = Json::parse(kProject);
  project.erase("devDependencies");
  WriteProject(project.dump());
  PublishNewTemplate();
  SentrySink sink;
  env_.Set("VANTILE_SENTRY_DSN", sink.Dsn());
  env_.KnowNewestVelm();

  const RunResult result = Upgrade();

  EXPECT_EQ(result.exitCode, 1);
  const std::vector<Json> reports = sink.Events();
  ASSERT_EQ(reports.size(), 1U);
  // The steps printed before the failure are looked for in the serialised report, so it does not
  // matter which field holds them.
  EXPECT_THAT(reports[0].dump(), HasSubstr("Upgrading template electron to latest on channel "));
  EXPECT_THAT(reports[0].dump(), HasSubstr("Validating template within version range: >=0.1.0"));
  EXPECT_THAT(result.out, HasSubstr("Dev Dependencies"));
  EXPECT_THAT(result.out, HasSubstr("Unable to mutate devDependencies\nCould not upgrade\n"));
  EXPECT_THAT(result.out, HasSubstr("velm upgrade --undo"));
  EXPECT_EQ(env_.ReadFile(".yarnrc.yml"), NewYarnrc());
  EXPECT_EQ(ProjectPackageJson()["templateVersion"], "13.0.0");
}

// Project and newest template are both at 14.0.0. The refusal has to come before the tarball is
// fetched and before a backup folder appears.
TEST_F(UpgradeCommand, AProjectAtTheNewestVersionDownloadsNothing) {
  PublishNewTemplate();
  Json project = Json::parse(kProject);
  project["templateVersion"] = "14.0.0";
  WriteProject(project.dump());

  const RunResult result = Upgrade();

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.out, HasSubstr("Could not upgrade\nTemplate is already at version 14.0.0.\n"));
  EXPECT_EQ(registry_.RequestCount(TarballPath("14.0.0")), 0);
  EXPECT_FALSE(fs::exists(env_.WorkDir() / kBackupFolder));
}

// The part before the @ is compared with the project's templateName. That needs no registry, hence
// a total of zero requests.
TEST_F(UpgradeCommand, AnotherTemplateIsRefusedBeforeAnythingIsFetched) {
  PublishNewTemplate();

  const RunResult result = Upgrade({"--yes", "--template", "blank-app@2.0.0"});

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.out, HasSubstr("Can't upgrade across template types (from electron to blank-app)\n"));
  EXPECT_EQ(registry_.TotalRequests(), 0);
}

// An empty line takes the default, which is No. Declining is not an error, so the exit code is 0,
// and one snapshot serves both rounds because neither may change the tree.
TEST_F(UpgradeCommand, AnsweringNoOrNothingEndsWithoutAWord) {
  PublishNewTemplate();
  const auto before = SnapshotTree(env_.WorkDir());

  for (const std::string answer : {"n\n", "\n"}) {
    const RunResult result = Upgrade({}, answer);

    EXPECT_EQ(result.exitCode, 0);
    EXPECT_THAT(result.out,
                HasSubstr("We thoroughly recommend you have your code committed in source control.\n"
                          "? Are you sure you want to continue? (y/N) "));
    EXPECT_THAT(result.out, Not(HasSubstr("Grabbing")));
    EXPECT_EQ(registry_.TotalRequests(), 0);
    EXPECT_EQ(SnapshotTree(env_.WorkDir()), before);
  }
}

// The upgrade is made to touch the project in every way the index allows: src/config.ts is new,
// src/app.ts is replaced, src/old.ts is deleted and src/index.ts is left half rewritten by the
// codemod. The undo must remove the first and bring back the other three.
TEST_F(UpgradeCommand, UndoAfterAFailedCodemodPutsTheProjectBackByteForByte) {
  WriteModernProject();
  env_.WriteFile("src/old.ts", "export const old = 1;\n");
  env_.WriteFile("src/app.ts", "export const app = 1;\n");
  const std::string index = R"({"codemods": {"first.js": ["src"]},
                                "replacements": {"cfg.ts": "src/config.ts", "app.ts": "src/app.ts"},
                                "deletions": ["src/old.ts"]})";
  PublishNewTemplate(MigrationsArchive(kNewerModernVersion, index,
                                       {{"first.js", "a"}, {"cfg.ts", "export {};"}, {"app.ts", "replaced"}}),
                     {kNewerModernVersion}, kNewerModernVersion);
  // The fake writes src/index.ts and then exits with 1, so the codemod fails with its damage
  // already done.
  env_.Fakes().Script("yarn", {{.args = {"jscodeshift"},
                                .prefix = true,
                                .exitCode = 1,
                                .writeFiles = {{"src/index.ts", "half-rewritten"}}}});
  const auto before = SnapshotTree(env_.WorkDir());

  const RunResult failed = Upgrade();
  ASSERT_EQ(failed.exitCode, 1) << failed.out << failed.err;
  ASSERT_TRUE(RanCodemods());
  // Makes sure there is something to undo; without this an upgrade that changed nothing would
  // pass. The backup folder is named because it would make the trees differ by itself.
  ASSERT_NE(SnapshotTree(env_.WorkDir(), kBackupFolder), before);
  EXPECT_THAT(failed.out, HasSubstr("To put the project back as it was before this upgrade, run: "
                                    "velm upgrade --undo\n"));

  const RunResult undone = Velm({"upgrade", "--undo", "--yes"});

  EXPECT_EQ(undone.exitCode, 0) << undone.out << undone.err;
  EXPECT_THAT(undone.out, HasSubstr("The project is back as it was before the upgrade"));
  EXPECT_THAT(undone.out, HasSubstr("Installed dependencies\n"));
  // Compares the whole tree with one taken before any backup existed, so the backup folder must be
  // gone too. The second undo below therefore finds nothing.
  EXPECT_EQ(SnapshotTree(env_.WorkDir()), before);

  const RunResult again = Velm({"upgrade", "--undo", "--yes"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_THAT(again.out, HasSubstr("there is no upgrade to undo in this folder"));
}

// The undo ends as `velm install` does: yarn installs what the restored
// package.json and yarn.lock name, once they are back.
TEST_F(UpgradeCommand, UndoInstallsThePackagesOfTheRestoredProject) {
  WriteModernProject("devDependencies");
  PublishNewTemplate("", {}, kNewerModernVersion);
  env_.Fakes().Script("yarn", {{.args = {"install"}, .out = "yarn install ran\n"}});
  ASSERT_EQ(Upgrade().exitCode, 1);
  ASSERT_EQ(env_.ReadFile(".yarnrc.yml"), NewYarnrc());
  // With no install recorded so far, the single one expected below can only come from the undo.
  ASSERT_THAT(YarnRunsInTheProject(), ::testing::IsEmpty()) << "the upgrade failed before installing";

  const RunResult undone = Velm({"upgrade", "--undo", "--yes"});

  EXPECT_EQ(undone.exitCode, 0) << undone.out << undone.err;
  EXPECT_THAT(YarnRunsInTheProject(), ::testing::ElementsAre(std::vector<std::string>{"install"}));
  EXPECT_EQ(env_.ReadFile(".yarnrc.yml"), "yarnPath: .yarn/releases/yarn-old.cjs\n");
  const std::string& out = undone.out;
  const std::size_t restored = out.find("+ The project is back as it was before the upgrade\n");
  const std::size_t announced =
      out.find("Installing the packages that the restored package.json and yarn.lock name\n");
  const std::size_t installed = out.find("yarn install ran\n");
  const std::size_t reported = out.find("+ Installed dependencies\n");
  // A text that is not found gives npos, the largest size_t. The first three positions each stand
  // on the left of a comparison, which npos fails, but `reported` stands only on the right, where
  // npos would pass, so it is checked here.
  ASSERT_NE(reported, std::string::npos) << out;
  EXPECT_LT(restored, announced) << out;
  EXPECT_LT(announced, installed) << out;
  EXPECT_LT(installed, reported) << out;
}

// Restoring and installing are judged apart: the failed install decides the exit code, yet the
// files stay restored and the message names the command to run next. ElementsAre also shows that
// yarn was not tried a second time.
TEST_F(UpgradeCommand, AnUndoWhoseInstallationFailsEndsWith1AndKeepsTheProjectRestored) {
  WriteModernProject("devDependencies");
  PublishNewTemplate("", {}, kNewerModernVersion);
  env_.Fakes().Script("yarn", {{.args = {"install"}, .err = "network down\n", .exitCode = 1}});
  const auto before = SnapshotTree(env_.WorkDir());
  ASSERT_EQ(Upgrade().exitCode, 1);

  const RunResult undone = Velm({"upgrade", "--undo", "--yes"});

  EXPECT_EQ(undone.exitCode, 1) << undone.out << undone.err;
  EXPECT_THAT(YarnRunsInTheProject(), ::testing::ElementsAre(std::vector<std::string>{"install"}));
  EXPECT_THAT(undone.out, HasSubstr("+ The project is back as it was before the upgrade\n"));
  EXPECT_THAT(undone.out, HasSubstr("Could not install project.\n"));
  EXPECT_THAT(undone.out, HasSubstr("The restored files stay as they are; to install their packages, run: "
                                    "velm install\n"));
  EXPECT_THAT(undone.out, Not(HasSubstr("Installed dependencies")));
  EXPECT_EQ(SnapshotTree(env_.WorkDir()), before);
}

// A symbolic link pointing outside the project, put where `upgrade --undo`
// reads or writes: what was there goes outside and the link takes its place.
struct UndoLinkCase {
  // Becomes the end of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  // What the link replaces; for a kept copy, the project file it is a copy of.
  const char* replaced;
  // True when the link replaces the copy inside the backup, whose file name has to be looked up in
  // the manifest first.
  bool isKeptCopy;
};

// .yarnrc.yml appears twice on purpose, once for its copy under "blobs" (read by the undo) and
// once for the project file itself (written by it).
const UndoLinkCase kUndoLinkCases[] = {
    {"TheBackupFolder", kBackupFolder, false},
    {"TheManifest", ".velm-upgrade-backup/manifest.json", false},
    {"TheFolderOfKeptCopies", ".velm-upgrade-backup/blobs", false},
    {"AKeptCopy", ".yarnrc.yml", true},
    {"ARestoreTarget", ".yarnrc.yml", false},
};

// Adds the link handling to the upgrade fixture. BlobOf finds a kept copy through the manifest,
// and MoveOutAndLink swaps a path for a link to where its content now lies.
class UndoThroughALink : public UpgradeCommand, public ::testing::WithParamInterface<UndoLinkCase> {
 protected:
  [[nodiscard]] std::string BlobOf(const std::string& path) const {
    const Json manifest = Json::parse(*env_.ReadFile(fs::path(kBackupFolder) / "manifest.json"));
    for (const Json& entry : manifest["entries"]) {
      if (entry["path"] == path && entry.contains("blob")) {
        return entry["blob"].get<std::string>();
      }
    }
    // ADD_FAILURE marks the test as failed without stopping it, so a value still has to be
    // returned.
    ADD_FAILURE() << "no kept copy of " << path;
    return "";
  }

  void MoveOutAndLink(const fs::path& inside) const {
    const fs::path away = Outside() / "moved";
    // The move comes first because a link can't be created under a name still in use. The target's
    // folder must already exist, which the test ensures by writing victim.txt there.
    fs::rename(inside, away);
    fs::create_symlink(away, inside);
  }

  [[nodiscard]] fs::path Outside() const { return env_.Root() / "outside"; }
};

// A failed upgrade leaves a real backup, one path is swapped for a link, and only then are both
// trees recorded. The undo must refuse with the same opening message in all five cases.
TEST_P(UndoThroughALink, IsRefusedAsDamagedAndChangesNothingInsideOrOutside) {
  Json project = Json::parse(kProject);
  project.erase("devDependencies");
  WriteProject(project.dump());
  PublishNewTemplate();
  ASSERT_EQ(Upgrade().exitCode, 1);
  ASSERT_EQ(env_.ReadFile(".yarnrc.yml"), NewYarnrc());
  env_.WriteFile(Outside() / "victim.txt", "outside\n");
  const fs::path replaced = env_.WorkDir() / GetParam().replaced;
  MoveOutAndLink(GetParam().isKeptCopy
                     ? env_.WorkDir() / kBackupFolder / "blobs" / BlobOf(GetParam().replaced)
                     : replaced);
  const auto inside = SnapshotTree(env_.WorkDir());
  const auto outside = SnapshotTree(Outside());

  const RunResult undone = Velm({"upgrade", "--undo", "--yes"});

  EXPECT_EQ(undone.exitCode, 1) << undone.out << undone.err;
  EXPECT_THAT(undone.out, HasSubstr("Could not undo the upgrade\nthe upgrade backup is damaged: "));
  EXPECT_EQ(SnapshotTree(env_.WorkDir()), inside);
  EXPECT_EQ(SnapshotTree(Outside()), outside);
}

INSTANTIATE_TEST_SUITE_P(Everywhere, UndoThroughALink, ::testing::ValuesIn(kUndoLinkCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace velm::testing
