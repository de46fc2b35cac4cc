// Installing an existing project's packages and Electron runtime: `velm
// install`, `install-dependencies` and `install-electron` with a fake yarn.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/project_fixture.hpp"
#include "support/processes.hpp"
#include "support/small_disk.hpp"

namespace velm::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Runs velm's three installation commands against a scripted yarn and a fake registry, then checks
// the exit status, the printed text, the yarn calls in order and the files left on disk. Each test
// writes a package.json before it runs velm, and the template version in it decides the path:
// under install, 20.1.0 gets packages and the setup script, while 20.0.1 gets packages, the
// Electron runtime and the editor integration. Yarn's answer to the Electron lookup names the
// folder that receives the runtime, so tests steer the installation by scripting that answer.
// Scripts and published archives have to be in place before velm starts.
const std::vector<std::string> kInstall = {"install"};
const std::vector<std::string> kSetup = {"run", "setup"};
const std::vector<std::string> kEditor = {"dlx", "@yarnpkg/sdks", "vscode"};

class Install : public ProjectFixture {
 protected:
  // A project made from the "electron" template at `version`, with a setup script.
  void WriteProject(const std::string& version, const std::string& velmRange = ">=0.1.0") const {
    // The comparison is of text, character by character: "20.0.1" sorts before "20.0.2" and gives
    // true, while "20.1.0" differs at its fourth character, where 1 follows 0, and gives false.
    // Versions passed here need parts of the same width for this order to match the numeric one.
    nlohmann::json packageJson = TemplatePackageJson(version < "20.0.2");
    packageJson["templateName"] = "electron";
    packageJson["templateVersion"] = version;
    packageJson["velmVersionRange"] = velmRange;
    // The setup script is present for every version, so a test that sees no setup call shows that
    // velm left it out, not that there was nothing to run.
    packageJson["scripts"] = {{"setup", "node scripts/setup.js"}};
    env_.WriteFile(Project() / "package.json", packageJson.dump(2));
  }
  [[nodiscard]] fs::path Project() const { return env_.WorkDir(); }
};

TEST_F(Install, AModernProjectInstallsItsPackagesThenRunsItsSetupScript) {
  WriteProject("20.1.0");

  const RunResult result = Velm({"install"});

  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  // ElementsAre takes the complete list in order, so a third yarn call or a setup run before the
  // packages fails here as well.
  EXPECT_THAT(ArgsOf(YarnCallsIn(Project())), ElementsAre(kInstall, kSetup));
  EXPECT_EQ(YarnCallsIn(Project())[1].env, env_.Variables()) << "velm's environment, in its order";
  EXPECT_THAT(result.out, HasSubstr("Installed dependencies\n"));
  EXPECT_EQ(RegistryRequestsBeyondTheOnlineCheck(), 0);
}

TEST_F(Install, AnOlderElectronProjectGetsElectronAndTheEditorIntegrationButNoSetup) {
  // 20.0.1 lies just below the 20.0.2 boundary in WriteProject.
  WriteProject("20.0.1");
  PublishSampleRegistry();
  ScriptYarnForElectron(Project());

  const RunResult result = Velm({"install"});

  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  // Only the arguments of the lookup rule matter here, so the answer it is built with is left
  // empty.
  EXPECT_THAT(ArgsOf(YarnCallsIn(Project())), ElementsAre(kInstall, ResolveElectronRule("").args, kEditor));
  EXPECT_EQ(env_.ReadFile(Project() / "node_modules/electron/path.txt"), "electron.exe");
  EXPECT_THAT(result.out, HasSubstr("Downloaded Electron"));
  EXPECT_THAT(result.out, HasSubstr("Unpacked Electron\n"));
}

TEST_F(Install, InstallDependenciesOnAnOlderElectronProjectStopsAfterThePackages) {
  WriteProject("20.0.1");

  const RunResult result = Velm({"install-dependencies"});

  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  // The same version under install makes three yarn calls; here the list must end after the first,
  // without the Electron lookup or the editor step.
  EXPECT_THAT(ArgsOf(YarnCallsIn(Project())), ElementsAre(kInstall));
}

TEST_F(Install, FailuresOfYarnFailTheCommand) {
  WriteProject("20.1.0");
  struct Case {
    std::string command;
    std::string failure;
  };
  // One rule serves both commands, since each begins with yarn install. Status 2 is yarn's own and
  // shows up in the message, while velm itself exits with 1.
  env_.Fakes().Script("yarn", {{.args = kInstall, .exitCode = 2}});
  for (const Case& c :
       {Case{"install", "Could not install project.\nyarn install: exit status 2\n"},
        Case{"install-dependencies", "Could not install dependencies.\nyarn install: exit status 2\n"}}) {
    const RunResult result = Velm({c.command});
    EXPECT_EQ(result.exitCode, 1) << c.command;
    EXPECT_THAT(result.out, HasSubstr(c.failure));
  }
}

TEST_F(Install, WithoutYarnTheInstallationCannotStart) {
  WriteProject("20.1.0");
  env_.Fakes().Remove("yarn");
  // Removing the fake is not enough, as a wider PATH could still lead to a yarn installed on the
  // machine. With only the fakes' folder left, the lookup has nothing to find.
  env_.Set("PATH", env_.BinDir().string());

  const RunResult result = Velm({"install-dependencies"});

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.out,
              HasSubstr("Could not install dependencies.\nexec: \"yarn\": executable file not found"));
}

TEST_F(Install, BuildToolsThatCannotFindElectronFailTheElectronInstallation) {
  WriteProject("20.0.1");
  PublishSampleRegistry();
  // The answer is this text in place of a path, so velm has to recognise the failed lookup and
  // report it in its own words.
  env_.Fakes().Script("yarn", {ResolveElectronRule("not found")});

  const RunResult result = Velm({"install-electron"});

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.out, HasSubstr("Could not install electron.\nUnable to find Electron location\n"));
}

// An Electron runtime larger than the disk holds: no dist of zeros that
// passes for a runtime, but none at all, so that the next install unpacks it.
TEST_F(Install, ElectronThatDoesNotFitLeavesNoDistAndFailsTheInstall) {
  // Mounted before anything is written under node_modules, so that the packages and the runtime
  // land on the limited disk. Being a local, it is released at the end of the test body, before
  // the fixture's members go.
  const SmallDisk disk(Project() / "node_modules");
  // Without the mount the runtime would go to an ordinary disk, where it could fit and the install
  // succeed, so the test is skipped with the reason.
  if (!disk.Mounted()) {
    GTEST_SKIP() << disk.WhyNot();
  }
  WriteProject("20.0.1");
  PublishSampleRegistry();
  // The oversized entry stands second of three: en.pak comes before it, so unpacking has already
  // begun when electron.exe runs out of room, and velm has a partial dist to take away.
  folder_.Resource(kElectronResource,
                   TarBuilder()
                       .File("locales/en.pak", "en")
                       .File("electron.exe", std::string(kMoreThanTheSmallDisk, '\0'), 0755)
                       .File("resources/app.asar", "app")
                       .TarGz());
  ScriptYarnForElectron(Project());

  const RunResult result = Velm({"install"});

  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("\nextracting electron.exe: write: No space left on device\n"));
  EXPECT_THAT(result.out, Not(HasSubstr("Unpacked Electron")));
  // The electron package itself stays; only what the unpacking produced is withdrawn.
  EXPECT_TRUE(fs::exists(Project() / "node_modules/electron/package.json"));
  EXPECT_FALSE(fs::exists(Project() / "node_modules/electron/dist"));
  EXPECT_FALSE(fs::exists(Project() / "node_modules/electron/path.txt"));
}

// Workspaces hoist electron to their root; package stores keep it elsewhere.
TEST_F(Install, ElectronOutsideTheProjectIsInstalledWhereItLies) {
  WriteProject("20.0.1");
  PublishSampleRegistry();
  for (const fs::path& electron :
       {env_.Root() / "node_modules/electron", env_.Root() / "store/electron@13.1.7/node_modules/electron"}) {
    SCOPED_TRACE(electron.string());
    env_.WriteFile(electron / "package.json", kElectronPackageJson);
    // A leftover from an earlier runtime: its absence at the end shows that dist is replaced as a
    // whole, not unpacked over.
    env_.WriteFile(electron / "dist/stale.txt", "old");
    // Scripted once per folder because the answer has to name that folder. It ends in a newline,
    // as printed output does, which must not become part of the path.
    env_.Fakes().Script("yarn", {ResolveElectronRule((electron / "package.json").string() + "\n")});

    const RunResult result = Velm({"install-electron", "--sandbox"});

    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_THAT(result.out, HasSubstr("Installing Electron - sandbox version\n"));
    EXPECT_THAT(result.out, HasSubstr("Unpacked Electron\n"));
    EXPECT_EQ(env_.ReadFile(electron / "path.txt"), "electron.exe");
    EXPECT_EQ(env_.ReadFile(electron / "dist/electron.exe"), "runtime");
    EXPECT_FALSE(fs::exists(electron / "dist/stale.txt"));
  }
  // The runtime goes only where the lookup pointed; no second copy may appear in the project.
  EXPECT_FALSE(fs::exists(Project() / "node_modules"));
}

// Six answers that do not lead to an electron package, each with its own message. The folder has
// to be judged before the download, because an installation replaces dist and would wipe another
// package's files.
TEST_F(Install, AFolderThatIsNotElectronsIsRefusedBeforeTheDownloadAndKeepsItsDist) {
  WriteProject("20.0.1");
  PublishSampleRegistry();
  const fs::path folder = env_.Root() / "elsewhere/left-pad";
  // A genuine electron package.json outside the folder under test, for the symlink case to point
  // at. Its content would pass, so the refusal can rest only on the link.
  const fs::path electronElsewhere = env_.WriteFile(env_.Root() / "real/package.json", kElectronPackageJson);
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string answer;  // the build tools' answer
    std::string line;    // after "Could not install electron.\n"
  };
  const std::string refused = folder.string() + " is not the electron package: ";
  const std::vector<Case> cases = {
      {"another package",
       [&] { env_.WriteFile(folder / "package.json", R"({"name": "left-pad", "version": "1.3.0"})"); },
       (folder / "package.json").string(), refused + "its package.json names \"left-pad\""},
      {"a package without a name",
       [&] {
         // The nested name is electron, yet only a top-level name counts; a plain search of the
         // text would accept this package.
         env_.WriteFile(folder / "package.json", R"({"version": "1.3.0", "sub": {"name": "electron"}})");
       },
       (folder / "package.json").string(), refused + "its package.json names no package"},
      {"no package.json", [] {}, (folder / "package.json").string(),
       refused + "Bad, or non-existent package.json"},
      {"electron's package.json linked in from elsewhere",
       [&] { fs::create_symlink(electronElsewhere, folder / "package.json"); },
       (folder / "package.json").string(),
       refused + "Bad, or non-existent package.json: " + (folder / "package.json").string() +
           " links outside the project folder"},
      {"a folder that does not exist", [] {}, (env_.Root() / "missing/package.json").string(),
       (env_.Root() / "missing").string() + " is not the electron package: there is no such folder"},
      {"a relative answer", [] {}, "node_modules/electron/package.json",
       "the build tools gave no usable location for electron: \"node_modules/electron/package.json\" is not "
       "an absolute path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case arranged. remove_all deletes a symlink itself and not its
    // target, so the shared package.json under real survives.
    fs::remove_all(folder);
    // Written before arrange because it also creates the folder, which create_symlink needs to
    // exist.
    env_.WriteFile(folder / "dist/keep.txt", "keep");
    c.arrange();
    env_.Fakes().Script("yarn", {ResolveElectronRule(c.answer)});

    const RunResult result = Velm({"install-electron"});

    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.out, HasSubstr("Could not install electron.\n" + c.line + "\n"));
    EXPECT_THAT(result.out, Not(HasSubstr("Downloaded Electron")));
    EXPECT_EQ(env_.ReadFile(folder / "dist/keep.txt"), "keep");
    EXPECT_FALSE(fs::exists(folder / "path.txt"));
  }
  // Checked after the loop, so that the count covers all six cases together.
  EXPECT_EQ(registry_.RequestCount(std::string("/") + kElectronResource), 0);
}

TEST_F(Install, AProjectWithoutAnElectronVersionDownloadsNothing) {
  // Written by hand instead of through WriteProject, so that no dependency entry gives an Electron
  // version.
  env_.WriteFile(
      Project() / "package.json",
      R"({"templateName": "electron", "templateVersion": "20.0.1", "velmVersionRange": ">=0.1.0"})");
  PublishSampleRegistry();

  const RunResult result = Velm({"install-electron"});

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.out, HasSubstr("Could not install electron.\n"));
  EXPECT_EQ(RegistryRequestsBeyondTheOnlineCheck(), 0);
}

TEST_F(Install, AProjectRequiringAnotherVelmEndsTheCommand) {
  WriteProject("20.1.0", ">=99.0.0");
  // std::pair deduces const char* for both members, which gives the three entries one type
  // although the literals differ in length; the braced list needs that.
  for (const auto& [command, line] :
       {std::pair{"install", "Failing install due to template requiring a different version of Velm\n"},
        std::pair{"install-dependencies",
                  "Failing install dependencies due to template requiring a different version of Velm\n"},
        std::pair{"install-electron",
                  "Failing install-electron due to template requiring a different version of Velm\n"}}) {
    const RunResult result = Velm({command});
    EXPECT_EQ(result.exitCode, 1) << command;
    EXPECT_THAT(result.out, HasSubstr("requires Velm to be at version"));
    EXPECT_THAT(result.out, HasSubstr(line));
  }
  // Read once after the three runs: the version range is checked before yarn is started for any of
  // them.
  EXPECT_THAT(YarnCallsIn(Project()), IsEmpty());
}

TEST_F(Install, CtrlCDuringTheSetupScriptEndsItsWholeTree) {
  WriteProject("20.1.0");
  // The setup call hangs until it is ended. Its grandchild has a session of its own, where the
  // terminal's interrupt does not reach it, so velm has to end that process itself.
  env_.Fakes().Script("yarn", {{.args = kSetup, .forever = true, .grandchild = Grandchild::NewSession}});

  std::unique_ptr<PtySession> velm = StartVelmInPty({"install"}, env_);
  ASSERT_TRUE(velm->ExpectOutput("Installed dependencies"));
  // Waits for the second call record, the one after kInstall. An earlier Ctrl-C could arrive
  // before there is a process tree to end, and the pids below come from this record.
  ASSERT_TRUE(PollUntil([&] { return ArgsOf(YarnCallsIn(Project())).size() == 2; }));
  const CallRecord setup = YarnCallsIn(Project()).back();
  ASSERT_EQ(setup.args, kSetup);
  velm->SendControlC();

  EXPECT_EQ(velm->Wait(), 0) << velm->Output();
  // Polled because processes can take a moment to disappear after velm itself has exited.
  EXPECT_TRUE(PollUntil([&] { return !IsAlive(setup.pid) && !IsAlive(setup.grandchildPid); }));
  EXPECT_THAT(velm->Output(), Not(HasSubstr("Could not run setup scripts")));
}

}  // namespace
}  // namespace velm::testing
