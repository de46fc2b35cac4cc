// `velm build` and `velm run`: yarn scripts with the hoist beside them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "script_project_fixture.hpp"

namespace velm::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Args = std::vector<std::string>;

// The three steps of the oldest templates' build, in the order they run.
const Args kAppDll = {"run", "vantile-build-tools", "app-dll"};
const Args kApp = {"run", "vantile-build-tools", "app"};
const Args kElectronBuilder = {"run", "electron-builder"};

class BuildCommand : public ProjectTest {};

TEST_F(BuildCommand, CurrentAndLegacyTemplatesRunTheirBuildScriptBesideTheHoist) {
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> version;
  };
  // A react project without a version still gets the single build script; for electron a missing
  // version counts as the oldest, as the next test shows.
  const std::vector<Case> cases = {{"react", std::nullopt}, {"electron", "13.1.0"}, {"electron", "20.0.2"}};
  for (const Case& c : cases) {
    const std::string name = c.name.value_or("") + "@" + c.version.value_or("");
    WriteProject(c.name, c.version);
    env_.WriteFile("dist/kept.js", "");
    // The record of yarn runs grows over the loop, so each case looks only at what was added since
    // this count.
    const std::size_t runsBefore = YarnRuns().size();

    const RunResult result = Velm({"build"});

    EXPECT_EQ(result.exitCode, 0) << name << "\n" << result.out;
    const std::vector<CallRecord> runs = YarnRuns();
    ASSERT_EQ(runs.size(), runsBefore + 1) << name;
    EXPECT_THAT(runs.back().args, ElementsAre("run", "build")) << name;
    EXPECT_EQ(runs.back().cwd, env_.WorkDir().string());
    EXPECT_EQ(PortVariables(runs.back()).size(), 1U) << name;
    EXPECT_TRUE(env_.ReadFile("dist/kept.js")) << name << ": only the oldest templates' build clears dist";
  }
}

TEST_F(BuildCommand, TheOldestTemplatesClearTheOutputFoldersThenBuildInThreeSteps) {
  // An electron project without a version is built like 12.0.0, while 13.1.0 in the test above
  // already takes the single script.
  for (const std::optional<std::string>& version :
       {std::optional<std::string>("12.0.0"), std::optional<std::string>()}) {
    WriteProject("electron", version);
    // Written anew in each round, since the build of the round before removed them.
    env_.WriteFile("dist/stale.js", "old");
    env_.WriteFile("release/stale.exe", "old");
    // What the first step builds stays: the folders were cleared before it.
    env_.Fakes().Script("yarn", {{.args = kAppDll, .writeFiles = {{"dist/dll.js", "new"}}}});
    const std::size_t runsBefore = YarnRuns().size();

    const RunResult result = Velm({"build"});

    EXPECT_EQ(result.exitCode, 0) << result.out;
    std::vector<CallRecord> runs = YarnRuns();
    // Drops the runs of earlier rounds, so that indexes 0 to 2 mean the steps of this build.
    runs.erase(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(runsBefore));
    ASSERT_EQ(runs.size(), 3U);
    EXPECT_EQ(runs[0].args, kAppDll);
    EXPECT_EQ(runs[1].args, kApp);
    EXPECT_EQ(runs[2].args, kElectronBuilder);
    EXPECT_EQ(PortVariables(runs[0]).size(), 1U);
    EXPECT_EQ(PortVariables(runs[1]), PortVariables(runs[0])) << "one hoist for the whole build";
    EXPECT_THAT(PortVariables(runs[2]), IsEmpty()) << "the packager gets no port";
    EXPECT_FALSE(env_.ReadFile("dist/stale.js"));
    EXPECT_FALSE(env_.ReadFile("release/stale.exe"));
    EXPECT_EQ(env_.ReadFile("dist/dll.js"), "new");
  }
}

TEST_F(BuildCommand, AFailingLegacyStepStopsTheBuild) {
  WriteProject("electron", "12.0.0");
  // Only the first step is made to fail, so a later one among the runs would mean that the build
  // went on.
  env_.Fakes().Script("yarn", {{.args = kAppDll, .exitCode = 1}});

  const RunResult result = Velm({"build"});

  EXPECT_EQ(result.exitCode, 1);
  // The messages go from the inside out: the step that failed, the build as a whole, then yarn's
  // exit status.
  EXPECT_THAT(result.out, HasSubstr("Could not build dll\nCould not build project.\nexit status 1\n"));
  const std::vector<CallRecord> runs = YarnRuns();
  ASSERT_EQ(runs.size(), 1U);
  EXPECT_EQ(runs[0].args, kAppDll);
}

TEST_F(BuildCommand, AVelmTheTemplateDoesNotAcceptIsFatal) {
  // The range starts at 99.0.0, above the velm under test, and the refusal has to come before yarn
  // is called at all.
  WriteProject("react", "1.0.0", {{"velmVersionRange", ">=99.0.0"}});

  const RunResult result = Velm({"build"});

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.out, HasSubstr("Failing build due to template requiring a different version of Velm\n"));
  EXPECT_THAT(YarnRuns(), IsEmpty());
}

// `run` works in any folder; the others need a project.
class ProjectCommands : public ProjectTest {};

TEST_F(ProjectCommands, AFolderThatIsNotAProjectRunsNothingForStartOrBuild) {
  // The range admits any release from 0.0.0 on, so it is the project check that refuses here, not
  // the version check.
  env_.WriteFile("package.json", R"({"name": "app", "velmVersionRange": ">=0.0.0"})");
  for (const std::string command : {"start", "build"}) {
    const RunResult result = Velm({command});

    EXPECT_EQ(result.exitCode, 1) << command;
    EXPECT_THAT(result.out,
                HasSubstr("This doesn't look like an Vantile project. Have you run velm init here?\n"))
        << command;
    // No step was tried, so no message about a failed one may follow the refusal.
    EXPECT_THAT(result.out, Not(HasSubstr("Could not"))) << command;
  }
  EXPECT_THAT(YarnRuns(), IsEmpty());
}

class RunCommand : public ProjectTest {};

TEST_F(RunCommand, EveryWordGoesToYarnRunInTheCurrentFolderEvenOutsideAProject) {
  struct Case {
    Args words;
    Args yarn;
  };
  // The leading "run" on yarn's side is added by velm, so without further words yarn gets just
  // that.
  const std::vector<Case> cases = {
      {{"test", "--watch"}, {"run", "test", "--watch"}},
      {{}, {"run"}},
  };
  for (const Case& c : cases) {
    Args args = {"run"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const std::size_t runsBefore = YarnRuns().size();

    const RunResult result = Velm(args);

    EXPECT_EQ(result.exitCode, 0) << result.out;
    const std::vector<CallRecord> runs = YarnRuns();
    ASSERT_EQ(runs.size(), runsBefore + 1);
    EXPECT_EQ(runs.back().args, c.yarn);
    EXPECT_EQ(runs.back().cwd, env_.WorkDir().string());
    EXPECT_EQ(PortVariables(runs.back()).size(), 1U);
  }
}

TEST_F(RunCommand, TheScriptGetsVelmsEnvironmentInItsOrderWithTheHoistsPortLast) {
  // Set after the defaults, so velm's environment is in no sorted order.
  env_.Set("ZZ_SET_FIRST", "z");
  // Both spellings are inherited with different values, and the script must see neither: one new
  // entry takes their place.
  env_.Set("VTL_VELM_PORT", "1");
  env_.Set("vtl_velm_port", "2");
  env_.Set("AA_SET_LAST", "a");

  const RunResult result = Velm({"run", "test"});

  ASSERT_EQ(result.exitCode, 0) << result.out;
  const std::vector<CallRecord> runs = YarnRuns();
  ASSERT_EQ(runs.size(), 1U);
  const std::vector<std::string> ports = PortVariables(runs[0]);
  ASSERT_EQ(ports.size(), 1U);
  // Greater than 2 rules out both inherited values, 1 and 2.
  EXPECT_GT(std::stoi(ports[0]), 2);
  // Comparing the whole list checks the order too: ZZ_SET_FIRST stays ahead of AA_SET_LAST, and
  // the port is appended after both.
  Environment expected = env_.Variables();
  std::erase_if(expected, [](const auto& variable) {
    return variable.first == "VTL_VELM_PORT" || variable.first == "vtl_velm_port";
  });
  expected.emplace_back("VTL_VELM_PORT", ports[0]);
  EXPECT_EQ(runs[0].env, expected);
}

TEST_F(RunCommand, AFailingScriptIsPrintedAndFailsTheRun) {
  // The script's 3 shows only in the printed status; velm itself exits with 1.
  env_.Fakes().Script("yarn", {{.args = {"run", "test"}, .out = "1 failing\n", .exitCode = 3}});

  const RunResult result = Velm({"run", "test"});

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.out, HasSubstr("1 failing\nexit status 3\n"));
  // That message belongs to a yarn that could not be started, as in the next test.
  EXPECT_THAT(result.out, Not(HasSubstr("Failed to run command")));
}

TEST_F(RunCommand, YarnThatCannotStartIsNamedWithTheWordsItWasGiven) {
  env_.Fakes().Remove("yarn");
  // Narrows the path to the test's own folder, so that a yarn installed on the machine cannot take
  // the place of the removed one.
  env_.Set("PATH", env_.BinDir().string());

  const RunResult result = Velm({"run", "test", "--watch"});

  EXPECT_EQ(result.exitCode, 1);
  // The brackets hold the words given after velm's `run`; the "run" put before them for yarn is
  // left out.
  EXPECT_THAT(result.out, HasSubstr("Failed to run command: [test --watch]\n"));
  EXPECT_THAT(result.out, HasSubstr("executable file not found"));
}

}  // namespace
}  // namespace velm::testing
