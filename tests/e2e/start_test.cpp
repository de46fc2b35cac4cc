// `velm start` as a developer runs it: the project's development script
// through a scripted yarn, the hoist beside it, and what the developer sees.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/unique_fd.hpp"
#include "script_project_fixture.hpp"
#include "support/loopback_address.hpp"
#include "support/registry_fake.hpp"

namespace velm::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Args = std::vector<std::string>;

// These are the complete argument lists yarn receives, compared whole, so an extra or missing
// argument fails a test.
const Args kBuildToolsDev = {"run", "vantile-build-tools", "dev", "-s"};
const Args kRunDev = {"run", "dev"};
const Args kRunStart = {"run", "start"};

// Adds nothing to ProjectTest, whose constructor supplies the login; the separate type gives these
// tests their own suite name.
class StartCommand : public ProjectTest {};

// Holds a loopback port for as long as it lives, when no one else holds it.
class HeldPort {
 public:
  // The port counts as held only when both bind and listen succeed; a socket that could not be
  // created makes bind fail as well. Failure is not an error here, just Held() being false.
  // SOCK_CLOEXEC keeps programs started by the test from inheriting the descriptor, which would
  // keep the port taken after this object is gone.
  explicit HeldPort(int port) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_in address = LoopbackAddress(port);
    held_ = ::bind(socket_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(socket_.Get(), 1) == 0;
  }
  [[nodiscard]] bool Held() const { return held_; }

 private:
  // Owns the descriptor, so the port is released when the object is destroyed; the object has to
  // outlive the velm run it is meant to influence.
  platform::UniqueFd socket_;
  bool held_ = false;
};

TEST_F(StartCommand, TheTemplateDecidesHowTheDevelopmentScriptStarts) {
  // Tagged output is condensed only where velm reads it.
  env_.Fakes().Script("yarn", {{.args = {"run"}, .prefix = true, .out = ":r:o:hello\n"}});
  const std::string labelled = "Application:  hello\n";
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> version;
    Args args;
  };
  // The cases sit on both sides of the electron limits: 12.5.0 or no version starts the build
  // tools directly, 13.1.0 and 20.0.1 use "run dev", and 20.0.2 moves on to "run start". Another
  // template, or none, uses "run start" whatever its version: react 12.5.0 does not follow
  // electron 12.5.0.
  const std::vector<Case> cases = {
      {"electron", "12.5.0", kBuildToolsDev}, {"electron", std::nullopt, kBuildToolsDev},
      {"electron", "13.1.0", kRunDev},        {"electron", "20.0.1", kRunDev},
      {"electron", "20.0.2", kRunStart},      {"react", "12.5.0", kRunStart},
      {std::nullopt, "1.0.0", kRunStart},
  };
  for (const Case& c : cases) {
    const std::string name = c.name.value_or("<none>") + "@" + c.version.value_or("<none>");
    WriteProject(c.name, c.version);
    // The cases share one environment and its call record keeps growing, so each case is measured
    // against the count before its own run.
    const std::size_t runsBefore = YarnRuns().size();

    const RunResult result = Velm({"start"});

    EXPECT_EQ(result.exitCode, 0) << name << "\n" << result.out;
    const std::vector<CallRecord> runs = YarnRuns();
    // Stops the test on a mismatch, because the next line takes the last element and needs one to
    // exist.
    ASSERT_EQ(runs.size(), runsBefore + 1) << name;
    const CallRecord& run = runs.back();
    EXPECT_EQ(run.args, c.args) << name;
    EXPECT_EQ(run.cwd, env_.WorkDir().string()) << name;
    EXPECT_EQ(run.pgid, run.pid) << name << ": the child leads a process group of its own";
    EXPECT_EQ(PortVariables(run).size(), 1U) << name;
    // The tag ":r:o:" is turned into the label "Application:  " for the build tools only. With the
    // other scripts the same line has to come through untouched.
    if (c.args == kBuildToolsDev) {
      EXPECT_THAT(result.out, HasSubstr(labelled)) << name;
    } else {
      EXPECT_THAT(result.out, HasSubstr(":r:o:hello\n")) << name;
    }
  }
}

TEST_F(StartCommand, TheScriptFindsTheHoistThroughItsOnlyPortVariable) {
  WriteProject("react", "1.0.0");
  // Two values under names that differ only in case are planted in velm's own environment.
  // PortVariables ignores case, so either one surviving beside the new value would make the count
  // 2.
  env_.Set("VTL_VELM_PORT", "1");
  env_.Set("vtl_velm_port", "2");
  // The script must keep running, because the hoist is queried while it is up.
  env_.Fakes().Script("yarn", {{.args = kRunStart, .out = "ready\n", .forever = true}});
  // Occupies 9280 before velm starts, so that velm has to settle on another port.
  const HeldPort preferred(9280);

  const std::unique_ptr<PtySession> velm = StartVelmInPty({"start"}, env_);
  ASSERT_TRUE(velm->ExpectOutput("ready"));

  const std::vector<CallRecord> runs = YarnRuns();
  ASSERT_EQ(runs.size(), 1U);
  const std::vector<std::string> ports = PortVariables(runs[0]);
  ASSERT_EQ(ports.size(), 1U);
  ASSERT_EQ(runs[0].Env("VTL_VELM_PORT"), ports[0]);
  const int port = std::stoi(ports[0]);
  // Rules out both planted values, 1 and 2.
  EXPECT_GT(port, 2);
  // If something else had the port, it could release it before velm looks, and velm might then
  // rightly get 9280. The check is therefore made only while the test itself holds it.
  if (preferred.Held()) {
    EXPECT_NE(port, 9280);
  }
  httplib::Client hoist("127.0.0.1", port);
  const httplib::Result health = hoist.Get("/health");
  ASSERT_TRUE(health) << httplib::to_string(health.error());
  EXPECT_EQ(health->body, "OK");
  EXPECT_TRUE(velm->ExpectOutput("Received health check request, responded OK"));

  velm->SendControlC();
  // Ctrl-C is the normal way to end a running start, so it gives exit code 0, not a failure.
  EXPECT_EQ(velm->Wait(), 0) << velm->Output();
}

TEST_F(StartCommand, PositionalArgumentsGoToTheStartScriptOfTheProjectTheyName) {
  WriteProject("react", "1.0.0", nlohmann::json::object(), "app");

  const RunResult result = Velm({"start", "app"});

  EXPECT_EQ(result.exitCode, 0) << result.out;
  const std::vector<CallRecord> runs = YarnRuns();
  ASSERT_EQ(runs.size(), 1U);
  // The argument does two jobs: it selects the folder yarn runs in, and it is still handed on to
  // the script.
  EXPECT_THAT(runs[0].args, ElementsAre("run", "start", "app"));
  EXPECT_EQ(runs[0].cwd, (env_.WorkDir() / "app").string());
}

TEST_F(StartCommand, AFailingScriptIsReportedAndEndsWithExitCode1) {
  WriteProject("react", "1.0.0");
  env_.Fakes().Script("yarn", {{.args = kRunStart, .exitCode = 1}});

  const RunResult result = Velm({"start"});

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(
      result.out,
      HasSubstr(
          "Could not start development environment:\nCould not start dev environment.\nexit status 1\n"));
}

TEST_F(StartCommand, APackageJsonThatCannotTellTheTemplateKindStopsTheStart) {
  struct Case {
    std::string packageJson;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"vantile": {}, "templateName": "electron", "templateVersion": "v13"})", ""},
  };
  for (const Case& c : cases) {
    env_.WriteFile("package.json", c.packageJson);

    const RunResult result = Velm({"start"});

    EXPECT_EQ(result.exitCode, 1) << c.packageJson;
    EXPECT_THAT(result.out, HasSubstr("Could not detect build tools version\n" + c.error)) << c.packageJson;
  }
  EXPECT_THAT(YarnRuns(), ::testing::IsEmpty());
}

TEST_F(StartCommand, FailedStartUpChecksEndTheRunBeforeTheProjectIsRead) {
  WriteProject("react", "1.0.0");
  env_.Fakes().Script("node", {{.args = {"--version"}, .out = "v11.15.0\n"}});

  const RunResult result = Velm({"start"});

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.out, HasSubstr("is too old. Vantile requires at least version"));
  EXPECT_THAT(result.out, Not(HasSubstr("Bad Dependency")));
  // YarnRuns leaves out the "--version" call of the start-up check, so an empty list means that no
  // project script ran.
  EXPECT_THAT(YarnRuns(), ::testing::IsEmpty());
}

TEST_F(StartCommand, ANewerTemplateFoundByAnEarlierRunIsAnnounced) {
  // The extra members are applied last in WriteProject, so "next" replaces its default channel
  // "latest". The channel is part of the cache key below.
  WriteProject("react", "2.0.0", {{"templateChannel", "next"}});
  // The expiry is an absolute time in nanoseconds since the epoch. An hour ahead keeps the entry
  // valid for the whole test.
  const auto inAnHour = std::chrono::duration_cast<std::chrono::nanoseconds>(
      (std::chrono::system_clock::now() + std::chrono::hours(1)).time_since_epoch());
  // The key joins the template name and the channel, "templateVersion:react:next". If either
  // differed from the project's, the entry would not be found and 2.1.0 not announced.
  env_.WriteFile(
      env_.UserConfigDir() / "cache.json",
      nlohmann::json{{"templateVersion:react:next", {{"Object", "2.1.0"}, {"Expiration", inAnHour.count()}}}}
          .dump());

  const RunResult result = Velm({"start"});

  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_THAT(result.out, HasSubstr("  A new version of the react template is available, version 2.1.0, "
                                    "this is version 2.0.0\n"));
  EXPECT_THAT(result.out, Not(HasSubstr("For a changelog head to:")));
  EXPECT_EQ(YarnRuns().size(), 1U);
}

TEST_F(StartCommand, TheTemplateLookupOfAShortStartIsKeptForTheNextStart) {
  WriteProject("react", "2.0.0");
  RegistryFake registry;
  registry.SetFile(
      "/@vantile/template-react/index.json",
      nlohmann::json{
          {"dist-tags", {{"latest", "2.1.0"}}},
          {"versions",
           {{"2.1.0",
             {{"dist",
               {{"tarball", registry.BaseUrl() + "react-2.1.0.tgz"}, {"integrity", "sha512-AAAA"}}}}}}}}
          .dump());
  // The address must be in place before the first start, since that is the run whose lookup is to
  // be kept.
  env_.Set("VANTILE_PRODUCTION_REGISTRY", registry.BaseUrl());

  const RunResult first = Velm({"start"});
  const RunResult second = Velm({"start"});

  EXPECT_EQ(first.exitCode, 0) << first.out;
  // The first start ends without the notice, yet the answer it was fetching has to be stored by
  // then for the second to announce it.
  EXPECT_THAT(first.out, Not(HasSubstr("A new version of the react template")));
  EXPECT_THAT(second.out, HasSubstr("  A new version of the react template is available, version 2.1.0, "
                                    "this is version 2.0.0\n"));
}

TEST_F(StartCommand, EveryLineOfTheBuildToolsIsShownBeforeTheRunEnds) {
  WriteProject("electron", "12.5.0");
  std::string out;
  // The lines add up to 73,890 bytes: 11 fixed bytes in each of 5000 lines plus 18,890 digits.
  // That is more than the 65,536 bytes a Linux pipe holds by default, so velm has to read while
  // the script writes, and also collect what is left once it has exited.
  for (int line = 0; line < 5000; ++line) {
    out += ":r:o:line " + std::to_string(line) + "\n";
  }
  // The same message arrives under two tags: ":r:" becomes the application summary and ":t:" the
  // transport one.
  out +=
      ":r:o:\uff62wdm\uff63: Compiled successfully.\n"
      ":t:o:\uff62wdm\uff63: Compiled successfully.\n";
  // Three kinds of error line: the known installation failure is replaced by advice, the stack
  // line after it is dropped, and the untagged rest is shown with "Error: " in front. "last words"
  // comes at the very end, where a reader that stopped early would lose it.
  const std::string err =
      "Electron failed to install correctly, please delete node_modules/electron and try installing again\n"
      "    at install (electron/index.js:1)\n"
      "last words\n";
  env_.Fakes().Script("yarn", {{.args = kBuildToolsDev, .out = out, .err = err}});

  const RunResult result = Velm({"start"});

  // The output is cut to 2000 characters to keep a failure message readable.
  EXPECT_EQ(result.exitCode, 0) << result.out.substr(0, 2000);
  for (const int line : {0, 2500, 4999}) {
    EXPECT_THAT(result.out, HasSubstr("Application:  line " + std::to_string(line) + "\n"));
  }
  EXPECT_THAT(result.out, HasSubstr("+ Compiled application bundle successfully.\n"));
  EXPECT_THAT(result.out, HasSubstr("+ Compiled transport bundle successfully.\n"));
  EXPECT_THAT(result.out, HasSubstr("There was an error in the installation of Electron. Please run velm "
                                    "install-electron to re-install\n"));
  EXPECT_THAT(result.out, Not(HasSubstr("electron/index.js")));
  EXPECT_THAT(result.out, HasSubstr("Error: last words\n"));
}

}  // namespace
}  // namespace velm::testing
