// Logging in against the Vorn fake, and creating and installing a project
// against the registry fake, both on 127.0.0.1 beside the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/project_fixture.hpp"
#include "support/isolated_environment.hpp"
#include "support/runner.hpp"
#include "support/vorn_fake.hpp"
#include "windows_e2e/output.hpp"

namespace velm::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Args = std::vector<std::string>;

class Login : public ::testing::Test {
 protected:
  void SetUp() override { vorn_.AddAccount("dev@example.com", "s3cret"); }

  RunResult LogIn(const std::string& password) {
    // Spelled in another case than the registered account, so logging in depends on the address
    // matching regardless of case.
    env_.Set("VELM_EMAIL", "Dev@Example.COM");
    env_.Set("VELM_PASSWORD", password);
    return WithNewlines(RunVelm({"login", "--vorn", vorn_.BaseUrl()}, env_));
  }
  [[nodiscard]] std::string StoredConfig() const {
    // A missing file reads as empty text. A check that something is absent therefore also passes
    // when no configuration was written at all.
    return env_.ReadFile(env_.UserConfigDir() / "config.yaml").value_or("");
  }

  VornFake vorn_;
  IsolatedEnvironment env_;
};

TEST_F(Login, StoresTheIssuedTokenInTheUsersConfiguration) {
  const RunResult result = LogIn("s3cret");

  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("Successfully logged in\n"));
  // Must hold before front() is called below, which needs at least one token.
  ASSERT_EQ(vorn_.IssuedTokens().size(), 1U);
  EXPECT_THAT(StoredConfig(), HasSubstr("token: \"" + vorn_.IssuedTokens().front() + "\""));
  // The address is stored as the user typed it, not in the account's spelling.
  EXPECT_THAT(StoredConfig(), HasSubstr("email: \"Dev@Example.COM\""));
  EXPECT_THAT(StoredConfig(), Not(HasSubstr("s3cret")));
}

TEST_F(Login, AWrongPasswordFailsAndStoresNoToken) {
  const RunResult result = LogIn("wrong");

  EXPECT_EQ(result.exitCode, 1);
  // Both lines are expected on standard output, not on standard error.
  EXPECT_THAT(result.out, HasSubstr("Failed to login\nIncorrect password\n"));
  EXPECT_THAT(StoredConfig(), Not(HasSubstr("token:")));
}

class Init : public ProjectFixture {
 protected:
  [[nodiscard]] fs::path Project() const { return env_.WorkDir() / "my-app"; }
};

TEST_F(Init, CreatesAProjectFromTheNewestTemplate) {
  // The template has to be in the registry before velm runs; the created project then reports
  // version 20.1.0.
  PublishSampleRegistry();

  const RunResult result = WithNewlines(Velm({"init", "my-app", "--product-name", "My App"}));

  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  const nlohmann::json packageJson = ProjectPackageJson(Project());
  EXPECT_EQ(packageJson["name"], "my-app");
  EXPECT_EQ(packageJson["productName"], "My App");
  EXPECT_EQ(packageJson["templateVersion"], "20.1.0");
  EXPECT_EQ(packageJson["userID"], "user-7");
  // A missing file compares unequal to the text, so this checks existence and content together.
  EXPECT_EQ(env_.ReadFile(Project() / ".npmrc"), "registry=" + registry_.BaseUrl() + "\n");
  EXPECT_EQ(env_.ReadFile(Project() / ".yarn/cache/bulk.zip"), "cache");
  EXPECT_EQ(env_.ReadFile(Project() / ".yarn/cache/bulk-win32-x64.zip"), "cache");
  EXPECT_FALSE(fs::exists(Project() / "electron.bin"));
  // The match is exact: one yarn call in the new folder, with "install" as its only argument.
  EXPECT_THAT(ArgsOf(YarnCallsIn(Project())), ElementsAre(Args{"install"}));
  // The path is converted to the form velm sees, which can differ from the test's own.
  EXPECT_THAT(result.out,
              HasSubstr("  To run, invoke \"velm start\" from  " + env_.PathSeenByVelm(Project()) + "\n"));
}

class Install : public ProjectFixture {
 protected:
  void SetUp() override {
    nlohmann::json packageJson = TemplatePackageJson(false);
    packageJson["templateName"] = "electron";
    packageJson["templateVersion"] = "20.1.0";
    // This entry is what leads to the second yarn call, "run setup", after the installation.
    packageJson["scripts"] = {{"setup", "node scripts/setup.js"}};
    env_.WriteFile("package.json", packageJson.dump(2));
  }
};

TEST_F(Install, InstallsThePackagesThenRunsTheSetupScript) {
  const RunResult result = WithNewlines(Velm({"install"}));

  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  // Order counts here: the setup script may need the packages, so it has to come second.
  EXPECT_THAT(ArgsOf(YarnCallsIn(env_.WorkDir())), ElementsAre(Args{"install"}, Args{"run", "setup"}));
  EXPECT_THAT(result.out, HasSubstr("Installed dependencies\n"));
  EXPECT_EQ(RegistryRequestsBeyondTheOnlineCheck(), 0);
}

TEST_F(Install, AFailingYarnFailsTheCommand) {
  // yarn's exit code 2 appears only in the message; velm itself exits with 1.
  env_.Fakes().Script("yarn", {{.args = {"install"}, .exitCode = 2}});

  const RunResult result = WithNewlines(Velm({"install"}));

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.out, HasSubstr("Could not install project.\nyarn install: exit status 2\n"));
  // The setup script is present in package.json but must not run after a failed installation.
  EXPECT_THAT(ArgsOf(YarnCallsIn(env_.WorkDir())), ElementsAre(Args{"install"}));
}

}  // namespace
}  // namespace velm::testing
