// Every command that works on a project takes the same opening steps, and
// each step that fails says why in one line and ends the run with exit code
// 1; only a confirmation the developer declines ends it with 0.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/script_project_fixture.hpp"

namespace velm::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using Args = std::vector<std::string>;

constexpr const char* kNotAProject =
    "This doesn't look like an Vantile project. Have you run velm init here?\n";

struct Case {
  Args command;
  std::string expectedLine;
  int exitCode = 1;
};

class OpeningSteps : public ProjectTest {
 protected:
  void Expect(const Case& c, RunOptions options = {}) {
    const RunResult result = Velm(c.command, std::move(options));
    const std::string name = ::testing::PrintToString(c.command);
    EXPECT_EQ(result.exitCode, c.exitCode) << name << "\n" << result.out;
    EXPECT_THAT(result.out, HasSubstr(c.expectedLine)) << name;
    EXPECT_THAT(result.out, Not(HasSubstr("requires Velm"))) << name;
    EXPECT_THAT(YarnRuns(), IsEmpty()) << name;
  }
};

// The commands that install what a package.json names, and those that run or
// change a Vantile project.
const std::vector<Args> kInstallCommands = {{"install"}, {"install-dependencies"}, {"install-electron"}};
const std::vector<Args> kProjectCommands = {{"build"}, {"start"}, {"migrate"}, {"upgrade", "--yes"}};

TEST_F(OpeningSteps, NoLoginAndNoOneToAskEndsEveryCommandThatNeedsOne) {
  env_.Unset("VELM_TOKEN");
  const std::string line =
      "Failed to authenticate: Cannot ask for your Vantile credentials: the input has ended. Set VELM_EMAIL "
      "and VELM_PASSWORD to log in without questions.\n";
  for (const Args& command : std::vector<Args>{{"init", "app"},
                                               {"install"},
                                               {"install-dependencies"},
                                               {"build"},
                                               {"start"},
                                               {"run", "test"},
                                               {"migrate"},
                                               {"upgrade"}}) {
    Expect({command, line});
  }
}

// Outside a project, the commands that need one say so, and never that the
// template wants another velm: there is no template.
TEST_F(OpeningSteps, OutsideAProjectEveryCommandThatNeedsOneSaysSo) {
  const RunOptions answers{.stdinText = "y\n"};
  std::vector<Args> all = kInstallCommands;
  all.insert(all.end(), kProjectCommands.begin(), kProjectCommands.end());
  for (const Args& command : all) {
    Expect({command, kNotAProject}, answers);
  }

  env_.WriteFile("package.json", "{");
  for (const Args& command : all) {
    Expect({command, "Bad, or non-existent package.json: "}, answers);
  }
  env_.WriteFile("package.json", R"({"name": "app", "velmVersionRange": ">=99.0.0"})");
  for (const Args& command : kProjectCommands) {
    Expect({command, kNotAProject}, answers);
  }
}

TEST_F(OpeningSteps, ToolsThatAreTooOldEndEveryCommandThatChecksThem) {
  WriteProject("electron", "20.1.0");
  env_.Fakes().Script("node", {{.args = {"--version"}, .out = "v11.15.0\n"}});
  for (const Args& command : std::vector<Args>{{"start"}, {"migrate"}, {"upgrade", "--yes"}}) {
    Expect({command, "Your Node version "}, {.stdinText = "y\n"});
  }
}

TEST_F(OpeningSteps, AProjectForAnotherVelmEndsEveryCommandThatChecksTheRange) {
  WriteProject("electron", "20.1.0", {{"velmVersionRange", ">=99.0.0"}});
  env_.KnowNewestVelm("99.1.0");
  const std::vector<Case> cases = {
      {{"install"}, "Failing install due to template requiring a different version of Velm\n"},
      {{"install-dependencies"},
       "Failing install dependencies due to template requiring a different version of Velm\n"},
      {{"install-electron"},
       "Failing install-electron due to template requiring a different version of Velm\n"},
      {{"build"}, "Failing build due to template requiring a different version of Velm\n"},
      {{"start"}, "A new version of Velm is available"},
      {{"migrate"}, "Failing migration due to template requiring a different version of Velm\n"},
  };
  for (const Case& c : cases) {
    const RunResult result = Velm(c.command, {.stdinText = "y\n"});
    EXPECT_EQ(result.exitCode, 1) << c.command.front() << "\n" << result.out;
    EXPECT_THAT(result.out, HasSubstr("requires Velm to be at version")) << c.command.front();
    EXPECT_THAT(result.out, HasSubstr(c.expectedLine)) << c.command.front();
  }
  EXPECT_THAT(YarnRuns(), IsEmpty());
}

// A question nobody can answer is a failure that names its answer; a "no"
// is the developer's choice, and the run did what was asked.
TEST_F(OpeningSteps, TheConfirmationDeclinedEndsWithZeroAndUnaskedWithOne) {
  WriteProject("electron", "20.1.0");
  const std::vector<std::pair<Case, std::string>> cases = {
      {{{"upgrade"},
        "Cannot ask for confirmation: the input has ended. Give --yes to go on without the question.\n"},
       ""},
      {{{"migrate"},
        "Cannot ask for confirmation: the input has ended. Answer it with y on the input to go on.\n"},
       ""},
      {{{"upgrade"}, "Are you sure you want to continue?", 0}, "n\n"},
      {{{"migrate"}, "Are you sure you want to continue?", 0}, "no\n"},
  };
  for (const auto& [c, input] : cases) {
    RunOptions options;
    if (!input.empty()) {
      options.stdinText = input;
    }
    Expect(c, options);
  }
}

// Every service address here is a closed port: no network.
TEST_F(OpeningSteps, WithoutANetworkEveryCommandThatNeedsOneFails) {
  Expect({{"init", "app"}, "No internet connection detected, please establish one before continuing\n"});

  WriteProject("electron", "20.1.0");
  Expect({{"upgrade", "--yes"}, "Could not upgrade\n"});
  Expect({{"migrate", "--from", "20.0.0", "--to", "20.1.0"}, "Make sure jscodeshift"}, {.stdinText = "y\n"});
}

}  // namespace
}  // namespace velm::testing
