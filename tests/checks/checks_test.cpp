// The start-up check of node and yarn, the status texts `info` shows, and
// the message of a project that needs a newer velm.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "checks/tools.hpp"
#include "checks/velm_updates.hpp"
#include "core/app.hpp"
#include "core/errors.hpp"
#include "core/settings.hpp"
#include "net/registry_fixture.hpp"
#include "platform/process.hpp"
#include "project/template_checks.hpp"
#include "support/isolated_environment.hpp"
#include "support/scoped_environment.hpp"
#include "support/text.hpp"
#include "term/capture.hpp"

namespace velm::checks {
namespace {

using velm::testing::Cyan;
using velm::testing::Green;
using velm::testing::Red;

using testing::FakeRule;
using ::testing::HasSubstr;
using testing::IsolatedEnvironment;
using testing::LogCapture;
using testing::ScopedEnvironment;

// The environment's variables, with no node or yarn on PATH but the scripted
// ones.
std::map<std::string, std::optional<std::string>> VariablesOf(const IsolatedEnvironment& env) {
  std::map<std::string, std::optional<std::string>> variables(env.Variables().begin(), env.Variables().end());
  // Replaces PATH instead of adding to it, so a node or yarn installed on the machine cannot
  // answer for a scripted one, and a removed tool is really not found.
  variables["PATH"] = env.Fakes().BinFolder().string();
  return variables;
}

// A private HOME with scripted node and yarn on PATH, a fresh App (so that
// each tool is asked anew) and the logger's lines captured.
class Checks : public ::testing::Test {
 protected:
  // node prints `node` for --version, yarn prints `yarn`; nullopt: not installed.
  void Tools(const std::optional<std::string>& node, const std::optional<std::string>& yarn) const {
    Tool("node", node);
    Tool("yarn", yarn);
  }

  // Everything logged since the fixture was built, over all the rows of a table; a test that
  // compares the whole text for each row needs a capture of its own.
  [[nodiscard]] std::string Log() const { return log_.Text(); }

  // Colours as a terminal shows them; the spinner draws elsewhere.
  velm::testing::ScopedConsole console_{velm::testing::kColourTerminal};
  // The order of these members matters. The variables and the log's path are taken from env_, so
  // it has to be built first; app_ comes last and so is destroyed first, while the scripted
  // environment and the log are still in place.
  IsolatedEnvironment env_;
  ScopedEnvironment scoped_{VariablesOf(env_)};
  LogCapture log_{env_.TempDir() / "log.txt"};
  core::ScopedApp app_;

 private:
  // Brings the tool to the wanted state whatever the row before left: it is installed if absent
  // and then given its new output, or removed for nullopt. Tests can therefore call Tools() again
  // and again.
  void Tool(const std::string& name, const std::optional<std::string>& out) const {
    if (out) {
      if (!std::filesystem::exists(env_.Fakes().BinFolder() / name)) {
        env_.Fakes().Install(name);
      }
      // Only --version has a scripted answer, with the output exactly as given, line ending
      // included.
      env_.Fakes().Script(name, {FakeRule{.args = {"--version"}, .out = *out}});
    } else {
      env_.Fakes().Remove(name);
    }
  }
};

TEST_F(Checks, StatusTextsOfEachTool) {
  struct Case {
    std::optional<std::string> node;
    std::optional<std::string> yarn;
    std::string nodeText;
    std::string yarnText;
  };
  // Cyan marks a version that is good enough, red one that is too old, followed by the minimum in
  // green. Output that is no full three-part version reads as "not found", the same as a missing
  // tool: 1.16 lacks its third number.
  const std::vector<Case> cases = {
      {"v20.11.0\n", "1.22.19\n", Cyan("20.11.0"), Cyan("1.22.19")},
      {"v11.15.0\n", "1.15.9\n", Red("11.15.0") + " (" + Green("12.0.0") + " required)",
       Red("1.15.9") + " (" + Green("1.16.0") + " required)"},
      {"v12.0.0  \n", " 2.0.0\t", Cyan("12.0.0"), Cyan("2.0.0")},  // at the minimum, white space trimmed
      {std::nullopt, "\n", Red("not found"), Red("not found")},    // missing; no version printed
      {"vnext\n", "1.16\n", Red("not found"), Red("not found")},   // not a strict version
      {"v20.11.0\x1b[2J\n", "\x1b[31m1.22.19\n", Red("not found"), Red("not found")},  // nor is this
  };
  for (const Case& c : cases) {
    // Takes the place of the fixture's App for this row. Answers are kept for the life of an App,
    // so without it each row would see the versions of the first.
    const core::ScopedApp fresh;  // each tool asked anew
    Tools(c.node, c.yarn);
    EXPECT_EQ(validateNodeUpToDateString(), c.nodeText) << c.node.value_or("(none)");
    EXPECT_EQ(validateYarnUpToDateString(), c.yarnText) << c.yarn.value_or("(none)");
  }
}

// node's "v" goes first, then the white space around what is left; the rest
// is kept as printed, control characters included (the session records it).
TEST_F(Checks, AToolVersionLosesItsFirstCharacterThenTheWhiteSpaceAroundIt) {
  struct Case {
    bool dropFirst;
    std::string out;
    std::optional<std::string> version;  // nothing: an error, "not found"
  };
  // The first character goes whatever it is, and before any trimming. "v 20.11.0\t\r\n" becomes "
  // 20.11.0\t\r\n" and then "20.11.0", while " v20.11.0\n" loses only its space and keeps the v.
  // If nothing is left, that is an error and not an empty version.
  const std::vector<Case> cases = {
      {true, "v20.11.0\n", "20.11.0"},
      {true, "v 20.11.0\t\r\n", "20.11.0"},
      {true, " v20.11.0\n", "v20.11.0"},  // the space was the first character
      {true, "v\n", std::nullopt},
      {true, "", std::nullopt},
      {false, "\v\f 1.22.19 \n", "1.22.19"},
      {false, "1.22.19\x1b]0;owned\x07\n", "1.22.19\x1b]0;owned\x07"},
      {false, " \n", std::nullopt},
      // Anything longer than a version could be is some other output.
      {false, std::string(kMaxToolVersionBytes, '1') + "\n", std::string(kMaxToolVersionBytes, '1')},
      {false, std::string(kMaxToolVersionBytes + 1, '1') + "\n", std::nullopt},
      {false, std::string(platform::kMaxCapturedBytes * 4, '1'), std::nullopt},
  };
  for (const Case& c : cases) {
    const core::ScopedApp fresh;  // each tool asked anew
    // Both tools get the same output but only node is asked, also for the rows that keep the first
    // character: the flag decides what is cut, not the tool's name.
    Tools(c.out, c.out);
    const Result<std::string> version = getCommandVersion(c.dropFirst, "node");
    // Turns the Result into an optional, so that success and failure are compared in one step. The
    // label is cut to 80 characters because one row prints several times the capture limit.
    EXPECT_EQ(version ? std::optional(*version) : std::nullopt, c.version) << c.out.substr(0, 80);
  }
}

TEST_F(Checks, StartupChecksPassWithCurrentTools) {
  Tools("v20.11.0\n", "2.0.0\n");
  EXPECT_TRUE(runStartupChecks().has_value());
  // A passing check must stay silent, since it runs before the user's own command.
  EXPECT_EQ(Log(), "");
}

TEST_F(Checks, AToolTooOldFailsTheStartupChecksNamingTheMinimum) {
  struct Case {
    std::string node;
    std::string yarn;
    std::string firstLine;
  };
  // One tool is too old in each row and the other is good enough, so the message can only come
  // from the tool named in it.
  const std::vector<Case> cases = {
      {"v11.15.0\n", "1.22.19\n",
       "Your Node version " + Red("11.15.0") + " is too old. Vantile requires at least version " +
           Green("12.0.0")},
      {"v20.11.0\n", "1.15.9\n",
       "Your Yarn version " + Red("1.15.9") + " is too old. Vantile requires at least version " +
           Green("1.16.0")},
  };
  for (const Case& c : cases) {
    core::ScopedApp fresh;  // each tool asked anew
    // A capture for this row alone, so that the whole text can be compared below and an extra line
    // would be noticed.
    LogCapture log(env_.TempDir() / "case.txt");
    Tools(c.node, c.yarn);

    const Status checked = runStartupChecks();

    ASSERT_FALSE(checked.has_value()) << c.firstLine;
    // The kind of error is what tells a tool that is too old from one that is missing; the next
    // test expects the opposite for a missing tool.
    EXPECT_TRUE(checked.error().Is(core::BadDependencyError));
    EXPECT_EQ(log.Text(), c.firstLine + "\nPlease visit " + core::settings::InstallUrl() +
                              " for instructions for updating.\n");
  }
  // The calls are counted over both rows: the first stops at node and the second reaches yarn,
  // which makes one. Asking yarn in the first row as well would make two.
  EXPECT_EQ(env_.Fakes().Calls("yarn").size(), 1U) << "yarn is not asked after node failed";
}

TEST_F(Checks, AMissingToolFailsTheStartupChecksWithTheInstallationPage) {
  struct Case {
    std::optional<std::string> node;
    std::optional<std::string> yarn;
    std::string tool;
  };
  for (const Case& c :
       std::vector<Case>{{std::nullopt, "1.22.19\n", "Node"}, {"v20.11.0\n", std::nullopt, "Yarn"}}) {
    const core::ScopedApp fresh;  // each tool asked anew
    Tools(c.node, c.yarn);
    const Status checked = runStartupChecks();
    EXPECT_FALSE(checked.has_value()) << c.tool;
    // EXPECT does not end the test, so !checked guards the call of error() in case the check
    // passed after all.
    EXPECT_FALSE(!checked && checked.error().Is(core::BadDependencyError))
        << "the tool's own error, " << c.tool;
    // The log is not emptied between the rows, so the text is searched for and not compared as a
    // whole; the tool's name at its start keeps the first row's line from satisfying the second.
    EXPECT_THAT(Log(),
                HasSubstr(c.tool + " doesn't seem to be installed correctly. Please visit " +
                          core::settings::InstallUrl() + " for instructions for correct installation.\n"));
  }
}

TEST_F(Checks, EachToolIsAskedOnceARun) {
  Tools("v20.11.0\n", "1.22.19\n");
  // Asks for the versions ahead of their use. The check and the two status texts that follow have
  // to share these answers, which the counts below prove: four users, one call for each tool.
  askToolVersions();
  ASSERT_TRUE(runStartupChecks().has_value());
  (void)validateNodeUpToDateString();
  (void)validateYarnUpToDateString();

  EXPECT_EQ(env_.Fakes().Calls("node").size(), 1U);
  EXPECT_EQ(env_.Fakes().Calls("yarn").size(), 1U);
}

// This build is v1.0.0; the newest velm is taken from the timed cache, as a
// lookup of less than three hours ago left it.
class VersionRequirement : public Checks {
 protected:
  void Project(const std::string& packageJson) const {
    env_.WriteFile(env_.WorkDir() / "package.json", packageJson);
  }
  void NewestVelm(const std::string& version) {
    // The cache has to be filled before the next line starts the lookup, which then finds this
    // version there and needs no server. The entry's hour of life is far longer than a test takes.
    app_->TimedCache().Set("velm-version", version, std::chrono::hours{1});
    app_->SetLatestVersionLookup(checkForVelmUpdatesIfRequired());
  }
};

TEST_F(VersionRequirement, AProjectWithinItsRangeProceedsSilently) {
  // The lower bound is inclusive: this build, 1.0.0, sits exactly on it.
  Project(R"({"velmVersionRange": ">=1.0.0 <2.0.0"})");
  const Result<bool> proceeds =
      project::validateVelmMatchesTemplateVersionRequirementsAndPrintMessages(env_.WorkDir());
  // Ends the test on an error, because reading *proceeds without a value would be undefined.
  ASSERT_TRUE(proceeds.has_value());
  EXPECT_TRUE(*proceeds);
  EXPECT_EQ(Log(), "");
}

// The release build passes the range a project without one of its own gets;
// a template that names none must not lock it out.
TEST_F(VersionRequirement, AProjectWithoutARangeAllowsThisRelease) {
  // A package.json that cannot be parsed is treated like one without a range: the project proceeds
  // and nothing is logged. A range that is there but unreadable is an error, as a later test
  // shows.
  for (const std::string project : {R"({"name": "app"})", "not json"}) {
    Project(project);
    const Result<bool> proceeds =
        project::validateVelmMatchesTemplateVersionRequirementsAndPrintMessages(env_.WorkDir());
    ASSERT_TRUE(proceeds.has_value()) << project;
    EXPECT_TRUE(*proceeds) << project;
    EXPECT_EQ(Log(), "") << project;
  }
}

TEST_F(VersionRequirement, AnOutdatedVelmIsToldToUpdateWithTheNotice) {
  Project(R"({"templateName": "electron", "templateVersion": "13.1.0", "velmVersionRange": ">=1.7.0"})");
  // 1.7.1 is newer than this build and also inside the project's range, so updating is advice that
  // helps.
  NewestVelm("1.7.1");

  const Result<bool> proceeds =
      project::validateVelmMatchesTemplateVersionRequirementsAndPrintMessages(env_.WorkDir());

  ASSERT_TRUE(proceeds.has_value());
  // The function has three outcomes: true to go on, false when the user has been told what to do,
  // and an error when no update would help. False is a value, so callers must look at it and not
  // only at has_value().
  EXPECT_FALSE(*proceeds);
  // The whole log is compared, which fixes the order, the requirement first and then the notice.
  // This build appears as "v1.0.0" in the first and as "1.0.0" in the second.
  EXPECT_EQ(Log(), "This template " + Cyan("electron") + "@" + Cyan("13.1.0") +
                       " requires Velm to be at version " + Cyan(">=1.7.0") + ", this version of Velm is " +
                       Red("v1.0.0") + ".\n\n  A new version of Velm is available, version " +
                       Green("1.7.1") + ", this is version " + Cyan("1.0.0") +
                       "\n  The latest version is available on the website:\n  " +
                       core::settings::InstallUrl() + "\n\n");
  // The notice was part of the message, so the flag is set to keep it from being shown a second
  // time in this run.
  EXPECT_TRUE(app_->HasDisplayedUpdateMessage);
}

TEST_F(VersionRequirement, AnUpToDateVelmOutsideTheRangeAsksForSupport) {
  Project(R"({"templateName": "electron", "templateVersion": "13.1.0", "velmVersionRange": ">=1.7.0"})");
  // The newest version equals this build, so there is nothing to update to and the range cannot be
  // met; that is why the result is an error here and not false.
  NewestVelm("1.0.0");

  const Result<bool> proceeds =
      project::validateVelmMatchesTemplateVersionRequirementsAndPrintMessages(env_.WorkDir());

  ASSERT_FALSE(proceeds.has_value());
  EXPECT_EQ(proceeds.error().Text(),
            "velm doesn't support template version but this version of velm is up to date");
  EXPECT_THAT(Log(), HasSubstr("\nHowever, this version of Velm is up to date, please contact " +
                               core::settings::SupportAddress() + " since this seems to be an error.\n"));
  // No update was offered, so the flag must stay unset.
  EXPECT_FALSE(app_->HasDisplayedUpdateMessage);
}

TEST_F(VersionRequirement, TheProjectsTextsArePrintedWithoutControlCharacters) {
  Project(
      R"({"templateName": "elec\u001b[2Jtron", "templateVersion": "13.1.0\u0007", "velmVersionRange": ">=1.7.0"})");
  NewestVelm("1.0.0");

  (void)project::validateVelmMatchesTemplateVersionRequirementsAndPrintMessages(env_.WorkDir());

  EXPECT_THAT(Log(), ::testing::StartsWith("This template " + Cyan("elec[2Jtron") + "@" + Cyan("13.1.0") +
                                           " requires Velm to be at version " + Cyan(">=1.7.0") + ","));
}

TEST_F(VersionRequirement, ARangeThatCannotBeReadIsAnError) {
  // The operator is good but "zero" is no version. The answer is an error, so a mistyped range
  // neither lets the project through nor passes for an outdated velm.
  Project(R"({"velmVersionRange": ">=zero"})");
  EXPECT_FALSE(
      project::validateVelmMatchesTemplateVersionRequirementsAndPrintMessages(env_.WorkDir()).has_value());
}

TEST_F(VersionRequirement, TheUpdateNoticeIsShownOnceARun) {
  NewestVelm("1.6.2");
  displayUpdateMessageIfApplicable();
  // The second call must add nothing: the comparison below allows the notice exactly once.
  displayUpdateMessageIfApplicable();

  const std::string notice = "\n  A new version of Velm is available, version " + Green("1.6.2") +
                             ", this is version " + Cyan("1.0.0") +
                             "\n  The latest version is available on the website:\n  " +
                             core::settings::InstallUrl() + "\n\n";
  EXPECT_EQ(Log(), notice);
}

TEST_F(VersionRequirement, NoNoticeWhenUpToDateOrTheServerVersionIsUnreadable) {
  NewestVelm("1.0.0");
  displayUpdateMessageIfApplicable();
  EXPECT_EQ(Log(), "");

  // The first half has already used the fixture's App. The new one is filled directly, as
  // NewestVelm() would set the version on app_ instead.
  core::ScopedApp fresh;
  fresh->TimedCache().Set("velm-version", "latest-and-greatest", std::chrono::hours{1});
  fresh->SetLatestVersionLookup(checkForVelmUpdatesIfRequired());
  displayUpdateMessageIfApplicable();
  // A version that cannot be compared is reported in the log but is not fatal, and the flag stays
  // unset because no notice was shown.
  EXPECT_THAT(Log(), ::testing::StartsWith("Unable to compare this version of Velm to the server version\n"));
  EXPECT_FALSE(fresh->HasDisplayedUpdateMessage);
}

}  // namespace
}  // namespace velm::checks
