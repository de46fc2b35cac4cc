// Services that misbehave. Logging in against a Vorn service: every case
// ends within the run's limits with a failed login, never hangs, never
// stores what a broken service sent, and never lets the service drive the
// terminal. A registry whose index gives archive addresses that are none:
// refused before anything in the download cache is touched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/project_fixture.hpp"
#include "support/hostile_service.hpp"
#include "support/isolated_environment.hpp"
#include "support/runner.hpp"
#include "support/temp_folder.hpp"
#include "support/test_ca.hpp"
#include "support/tree_snapshot.hpp"

namespace velm::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

class HostileVorn : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("VELM_EMAIL", "dev@example.com");
    env_.Set("VELM_PASSWORD", "s3cret");
    env_.Set("VANTILE_CONNECT_TIMEOUT_MS", "500");
    env_.Set("VANTILE_REQUEST_TIMEOUT_MS", "500");
  }

  // A login against `vorn`; a hang would overrun the runner's limit and fail.
  RunResult Login(const std::string& vorn) {
    return RunVelm({"login", "--vorn", vorn}, env_, {.timeLimit = 20s});
  }

  void ExpectFailedLogin(const RunResult& result) const {
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_THAT(result.out, HasSubstr("Failed to login\n"));
    // Not even as a line of its own that a server's text could forge.
    EXPECT_THAT(result.out, Not(::testing::StartsWith("Successfully logged in")));
    EXPECT_THAT(result.out, Not(HasSubstr("\nSuccessfully logged in")));
    EXPECT_THAT(env_.ReadFile(env_.UserConfigDir() / "config.yaml").value_or(""), Not(HasSubstr("token")));
  }

  IsolatedEnvironment env_;
};

TEST_F(HostileVorn, EveryMisbehaviourIsAFailedLogin) {
  const std::string hugeToken = R"({"data":{"issue":")" + std::string(1U << 20U, 'x') + R"("}})";
  const std::vector<std::pair<const char*, HostileAnswer>> cases = {
      {"silent", {.misbehaviour = Misbehaviour::Silent}},
      {"never-ending body", {.misbehaviour = Misbehaviour::EndlessBody}},
      {"over-size body", {.misbehaviour = Misbehaviour::HugeBody, .hugeBytes = 20U << 20U}},
      {"a token far larger than any real one", {.misbehaviour = Misbehaviour::Canned, .body = hugeToken}},
  };
  for (const auto& [name, answer] : cases) {
    SCOPED_TRACE(name);
    HostileService vorn(answer);
    ExpectFailedLogin(Login(vorn.BaseUrl()));
  }
}

TEST_F(HostileVorn, CredentialsAreNeverSentToAnotherOrigin) {
  HostileService collector({.misbehaviour = Misbehaviour::Canned, .body = R"({"data":{"issue":"stolen"}})"});
  HostileService vorn(
      {.misbehaviour = Misbehaviour::Redirect, .status = 307, .location = collector.BaseUrl() + "/graphql"});
  ExpectFailedLogin(Login(vorn.BaseUrl()));
  EXPECT_TRUE(collector.Requests().empty());
}

TEST_F(HostileVorn, NoRequestGoesDownFromHttpsToHttp) {
  TempFolder folder;
  const Result<TestCertificates> certificates = CreateTestCertificates(folder.Path());
  ASSERT_TRUE(certificates.has_value()) << certificates.error().Text();
  env_.Set("VANTILE_CA_BUNDLE", certificates->caCertificate.string());
  HostileService plain({.misbehaviour = Misbehaviour::Canned, .body = R"({"data":{"issue":"downgraded"}})"});
  HostileService vorn(
      {.misbehaviour = Misbehaviour::Redirect, .status = 307, .location = plain.BaseUrl() + "/graphql"},
      *certificates);
  ExpectFailedLogin(Login(vorn.BaseUrl()));
  EXPECT_TRUE(plain.Requests().empty());
}

TEST_F(HostileVorn, AnErrorMessageCannotDriveTheTerminal) {
  HostileService vorn(
      {.misbehaviour = Misbehaviour::Canned,
       .body = R"({"errors":[{"message":"\u001b[2J\u001b]0;owned\u0007\nSuccessfully logged in"}]})"});
  const RunResult result = Login(vorn.BaseUrl());
  ExpectFailedLogin(result);
  EXPECT_THAT(result.out, Not(HasSubstr("\x1b")));
  EXPECT_THAT(result.out, Not(HasSubstr("\x07")));
  // The forged line stays inside the error's own line.
  EXPECT_THAT(result.out, HasSubstr("graphql: [2J]0;owned Successfully logged in\n"));
}

using HostileRegistry = ProjectFixture;

// A NUL byte once cut the address short to a name of the cache folder's own
// (here its "migrations" folder), which velm then removed as a stale file.
TEST_F(HostileRegistry, AnArchiveAddressThatIsNoAddressTouchesNoCachedFile) {
  using namespace std::string_literals;
  // No bulk caches: their downloads would land in the cache folder.
  PublishTemplate("20.1.0", TemplatePackageJson(false));
  folder_.Tag(kTemplatePackage, "latest", "20.1.0");
  const std::string base = registry_.BaseUrl();
  env_.WriteFile(env_.CacheDir() / "electron-v13.1.7-win32-x64.tar.gz", "a cached archive");
  fs::create_directories(env_.CacheDir() / "migrations");
  const auto before = SnapshotTree(env_.CacheDir());
  const std::vector<std::string> addresses = {
      base + "migrations\0"s, base + "\0"s,    "ftp://x/y", "not a url", "https://",
      base + "a b.tgz",       base + "a.tgz\n"};
  for (const std::string& address : addresses) {
    SCOPED_TRACE(::testing::PrintToString(address));
    folder_.SetTarball(kTemplatePackage, "20.1.0", address);

    const RunResult result = Velm({"init", "my-app", "-n", "My App"});

    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_THAT(result.out, HasSubstr("Could not init project.\nrefusing to download from \""));
    EXPECT_EQ(SnapshotTree(env_.CacheDir()), before);
    EXPECT_FALSE(fs::exists(env_.WorkDir() / "my-app/package.json"));
  }
}

}  // namespace
}  // namespace velm::testing
