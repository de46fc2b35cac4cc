// Logging in as a developer does it: the built binary against a Vorn fake,
// with credentials from the environment or typed at the prompt.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/isolated_environment.hpp"
#include "support/runner.hpp"
#include "support/vorn_fake.hpp"

namespace velm::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs velm login against a fake Vorn server with one known account, and compares what the program
// prints, what the server receives and what ends up in config.yaml. The credentials come either
// from two environment variables or through a pseudo-terminal, where a test waits for each prompt
// before it types. Both ways must leave the same result: one issued token stored for the owner
// alone, the address as it was entered, and neither token nor password in the output. The fixture
// gives each test its own server and environment.
class Login : public ::testing::Test {
 protected:
  void SetUp() override { vorn_.AddAccount("dev@example.com", "s3cret"); }

  [[nodiscard]] std::vector<std::string> LoginArgs() const { return {"login", "--vorn", vorn_.BaseUrl()}; }
  [[nodiscard]] std::filesystem::path UserConfig() const { return env_.UserConfigDir() / "config.yaml"; }
  // A missing file reads as empty text, so a check that something is absent from the configuration
  // also holds when no file was written.
  [[nodiscard]] std::string StoredConfig() const { return env_.ReadFile(UserConfig()).value_or(""); }

  // The stored file holds the one issued token, readable by its owner alone.
  void ExpectTokenStoredPrivately() const {
    ASSERT_EQ(vorn_.IssuedTokens().size(), 1U);
    EXPECT_THAT(StoredConfig(), HasSubstr("token: \"" + vorn_.IssuedTokens().front() + "\""));
    struct stat info {};
    ASSERT_EQ(::stat(UserConfig().c_str(), &info), 0);
    // The mask drops the file type bits: a regular file's 0100600 becomes 0600, read and write for
    // the owner and nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
  }

  VornFake vorn_;
  IsolatedEnvironment env_;
};

TEST_F(Login, WithCredentialsInTheEnvironmentLogsInWithoutAsking) {
  env_.Set("VELM_EMAIL", "Dev@Example.COM");
  env_.Set("VELM_PASSWORD", "s3cret");

  const RunResult result = RunVelm(LoginArgs(), env_);

  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("Successfully logged in\n"));
  EXPECT_THAT(result.out, Not(HasSubstr("Email:")));
  ExpectTokenStoredPrivately();
  const std::string token = vorn_.IssuedTokens().front();
  EXPECT_THAT(result.out + result.err, Not(HasSubstr(token)));
  EXPECT_THAT(StoredConfig(), HasSubstr("email: \"Dev@Example.COM\""));
  EXPECT_THAT(StoredConfig(), Not(HasSubstr("s3cret")));
  ASSERT_EQ(vorn_.Count(VornOperation::Login), 1U);
  for (const VornRequest& request : vorn_.Requests()) {
    if (request.operation == VornOperation::Login) {
      EXPECT_EQ(request.Header("Email"), "dev@example.com");
    }
  }
}

TEST_F(Login, AWrongPasswordFailsWithTheCataloguesMessage) {
  env_.Set("VELM_EMAIL", "dev@example.com");
  env_.Set("VELM_PASSWORD", "wrong");

  const RunResult result = RunVelm(LoginArgs(), env_);

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.out, HasSubstr("Failed to login\nIncorrect password\n"));
  EXPECT_THAT(StoredConfig(), Not(HasSubstr("token:")));
}

TEST_F(Login, AtTheTerminalAsksForTheCredentialsAndMasksThePassword) {
  std::unique_ptr<PtySession> velm = StartVelmInPty(LoginArgs(), env_);

  ASSERT_TRUE(velm->ExpectOutput("Please enter your Vantile credentials to log into the system."));
  ASSERT_TRUE(velm->ExpectOutput("Email:"));
  // A carriage return is what the Enter key sends on a terminal.
  velm->Send("Dev@Example.COM\r");
  ASSERT_TRUE(velm->ExpectOutput("Password:"));
  velm->Send("s3cret\r");
  ASSERT_TRUE(velm->ExpectOutput("Successfully logged in"));

  EXPECT_EQ(velm->Wait(), 0) << velm->Output();
  // One star for each of the six characters of s3cret.
  EXPECT_THAT(velm->Output(), HasSubstr("******"));
  EXPECT_THAT(velm->Output(), Not(HasSubstr("s3cret")));
  ExpectTokenStoredPrivately();
  EXPECT_THAT(velm->Output(), Not(HasSubstr(vorn_.IssuedTokens().front())));
  EXPECT_THAT(StoredConfig(), HasSubstr("email: \"Dev@Example.COM\""));
}

TEST_F(Login, CtrlCAtTheAddressEndsInEmailRequired) {
  std::unique_ptr<PtySession> velm = StartVelmInPty(LoginArgs(), env_);

  ASSERT_TRUE(velm->ExpectOutput("Email:"));
  velm->SendControlC();
  ASSERT_TRUE(velm->ExpectOutput("Failed to login"));
  ASSERT_TRUE(velm->ExpectOutput("Email required"));

  EXPECT_EQ(velm->Wait(), 1);
  // The interrupted prompt counts as a missing address, and velm gives up before it sends a login
  // request.
  EXPECT_EQ(vorn_.Count(VornOperation::Login), 0U);
}

}  // namespace
}  // namespace velm::testing
