// The switching commands: the release channel, the Vorn instance (with a new
// login) and the registry, each ending with where velm now points.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/isolated_environment.hpp"
#include "support/jwt_maker.hpp"
#include "support/runner.hpp"
#include "support/vorn_fake.hpp"

namespace velm::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// What one command leaves for the next is in config.yaml: tests seed it with WriteConfig, run
// velm, and read it back with Config. Environment variables set on env_ decide which addresses the
// instance names stand for.
class Switching : public ::testing::Test {
 protected:
  RunResult Velm(const std::vector<std::string>& args) { return RunVelm(args, env_); }
  // Returns an empty string when there is no config file yet.
  [[nodiscard]] std::string Config() const {
    return env_.ReadFile(env_.UserConfigDir() / "config.yaml").value_or("");
  }
  void WriteConfig(const std::string& text) const {
    env_.WriteFile(env_.UserConfigDir() / "config.yaml", text);
  }

  IsolatedEnvironment env_;
};

TEST_F(Switching, SwitchStoresTheChannelThatInfoThenShows) {
  const RunResult result = Velm({"switch", "next"});

  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out,
            "Vorn is set to production\nRegistry is set to production\nRelease channel is set to next\n");
  EXPECT_THAT(Config(), HasSubstr("channel: \"next\""));
  // `info` is a new process, so it can know the channel only from what `switch` stored.
  EXPECT_THAT(Velm({"info"}).out, HasSubstr("\n  Release channel: next\n"));
}

TEST_F(Switching, SwitchNamesTheChannelInItsOwnArgumentMessages) {
  // "commit" differs from the default "latest", so the message "It is currently commit" proves
  // that the stored value was read.
  WriteConfig("channel: commit\n");
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {{"switch"},
       "You must supply a release channel argument of either latest, next or commit. (It is currently "
       "commit)"},
      {{"switch", "nightly"},
       "You must supply a release channel argument of either latest, next or commit. (You passed nightly)"},
      {{"switch", "next", "latest"}, "Invalid Arguments"},
  };
  for (const Case& c : cases) {
    const RunResult result = Velm(c.args);
    EXPECT_EQ(result.exitCode, 1) << c.problem;
    EXPECT_THAT(result.out, StartsWith("Error: " + c.problem + "\nUsage:\n  velm switch"));
  }
  // velm writes values in quotes, as in `channel: "next"`. The unquoted text surviving exactly
  // shows that the file was not even rewritten with the same value.
  EXPECT_EQ(Config(), "channel: commit\n") << "nothing stored";
}

TEST_F(Switching, SwitchRegistryKeepsTheToken) {
  const std::string token = JwtExpiringIn(std::chrono::days{30});
  WriteConfig("token: \"" + token + "\"\n");

  const RunResult result = Velm({"switch-registry", "staging"});

  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out,
            "Vorn is set to production\nRegistry is set to staging\nRelease channel is set to latest\n");
  // The output gives the name "staging", but the config stores the address that name stands for.
  EXPECT_THAT(Config(), HasSubstr("registry: \"" + *env_.Get("VANTILE_STAGING_REGISTRY") + "\""));
  EXPECT_THAT(Config(), HasSubstr("token: \"" + token + "\""));
}

TEST_F(Switching, AnAddressEditedByHandIsShownInFull) {
  // Neither address belongs to a named instance, so there is no name to show in its place; path
  // and trailing slash must appear as written.
  WriteConfig("vorn: \"http://127.0.0.1:9/private\"\nregistry: \"http://127.0.0.1:9/mirror/\"\n");
  const RunResult result = Velm({"switch", "latest"});
  EXPECT_EQ(result.out,
            "Vorn is set to http://127.0.0.1:9/private\nRegistry is set to http://127.0.0.1:9/mirror/\n"
            "Release channel is set to latest\n");
}

TEST_F(Switching, SwitchVornEmptiesTheTokenAndAsksForCredentialsEachTime) {
  VornFake vorn;
  vorn.AddAccount("dev@example.com", "s3cret");
  env_.Set("VANTILE_LOCAL_VORN", vorn.BaseUrl());
  WriteConfig("token: \"" + JwtExpiringIn(std::chrono::days{30}) + "\"\n");

  // When the second round begins the token is already empty, and the login must be asked for all
  // the same.
  for (const std::string instance : {"local", "production"}) {
    std::unique_ptr<PtySession> velm = StartVelmInPty({"switch-vorn", instance}, env_);
    // The terminal turns each newline into "\r\n", so the expected text differs from that of the
    // runs without a terminal.
    ASSERT_TRUE(
        velm->ExpectOutput("Unsetting token... please re-login:\r\nVorn is set to " + instance +
                           "\r\nRegistry is set to production\r\nRelease channel is set to latest\r\n"));
    ASSERT_TRUE(velm->ExpectOutput("Please enter your Vantile credentials to log into the system."));
    ASSERT_TRUE(velm->ExpectOutput("Email:"));
    // Ctrl-C at the prompt abandons the login: velm answers "Email required" and exits with 1.
    velm->SendControlC();
    ASSERT_TRUE(velm->ExpectOutput("Email required"));
    EXPECT_EQ(velm->Wait(), 1);
    // The old token is emptied before the login begins, so an abandoned login does not bring it
    // back.
    EXPECT_THAT(Config(), HasSubstr("token: \"\"\n")) << instance;
  }
  // The switch itself outlasts the failed login: the address from the last round stays stored.
  EXPECT_THAT(Config(), HasSubstr("vorn: \"" + *env_.Get("VANTILE_PRODUCTION_VORN") + "\""));
}

TEST_F(Switching, SwitchVornLogsInToTheNewInstance) {
  VornFake vorn;
  vorn.AddAccount("dev@example.com", "s3cret");
  env_.Set("VANTILE_LOCAL_VORN", vorn.BaseUrl());

  std::unique_ptr<PtySession> velm = StartVelmInPty({"switch-vorn", "local"}, env_);
  ASSERT_TRUE(velm->ExpectOutput("Email:"));
  // "\r" is what the Enter key sends in a terminal. Each answer is sent after its prompt has
  // appeared, so no input arrives before velm asks for it.
  velm->Send("dev@example.com\r");
  ASSERT_TRUE(velm->ExpectOutput("Password:"));
  velm->Send("s3cret\r");
  ASSERT_TRUE(velm->ExpectOutput("Successfully logged in"));

  EXPECT_EQ(velm->Wait(), 0) << velm->Output();
  // Exactly one token means a single login, and it makes front() below valid.
  ASSERT_EQ(vorn.IssuedTokens().size(), 1U);
  EXPECT_THAT(Config(), HasSubstr("token: \"" + vorn.IssuedTokens().front() + "\""));
  EXPECT_THAT(Config(), HasSubstr("vorn: \"" + vorn.BaseUrl() + "\""));
}

}  // namespace
}  // namespace velm::testing
