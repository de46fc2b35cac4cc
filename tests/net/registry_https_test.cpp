// The registry over HTTPS: certificates are verified against the configured
// authorities, never skipped.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "config/store.hpp"
#include "core/app.hpp"
#include "core/settings.hpp"
#include "net/registry.hpp"
#include "registry_fixture.hpp"
#include "support/test_ca.hpp"

namespace velm::net {
namespace {

using velm::testing::CreateTestCertificates;
using velm::testing::RegistryFake;
using velm::testing::TempFolder;
using velm::testing::TestCertificates;

// velm reads VANTILE_CA_BUNDLE once per process, so it is set before any test
// runs; each test then writes the authority it trusts to that path.
class TrustedAuthorityPath : public ::testing::Environment {
 public:
  // Runs once, after main has started the tests but before the first of them. Only the path is
  // fixed here; the file itself appears when a test creates its certificates.
  void SetUp() override {
    folder_ = std::make_unique<TempFolder>();
    ::setenv("VANTILE_CA_BUNDLE", (folder_->Path() / "ca.pem").c_str(), 1);
  }
  void TearDown() override { folder_.reset(); }
  // Reads the folder back through the setting instead of from folder_, so certificates land where
  // this process really looks for its authority.
  static std::filesystem::path Folder() {
    return std::filesystem::path(core::settings::CaBundle()).parent_path();
  }

 private:
  std::unique_ptr<TempFolder> folder_;
};
// GoogleTest takes ownership of the environment and deletes it, so nothing here may. Registration
// happens while globals are initialised, ahead of main.
[[maybe_unused]] ::testing::Environment* const kTrustedAuthority =
    ::testing::AddGlobalTestEnvironment(new TrustedAuthorityPath);

constexpr const char* kIndex =
    R"({"dist-tags": {"latest": "1.0.0"},
        "versions": {"1.0.0": {"dist": {"tarball": "https://cdn.test/a.tgz", "integrity": "sha512-x"}}}})";

class RegistryHttpsTest : public velm::testing::RegistryTest {
 protected:
  // Throws because ASSERT macros work only in functions returning void; GoogleTest reports the
  // exception as a failure of the test.
  static TestCertificates Certificates(const std::filesystem::path& folder) {
    Result<TestCertificates> made = CreateTestCertificates(folder);
    if (!made) {
      throw std::runtime_error(made.error().Text());
    }
    return *made;
  }
  // The environment variable does not point here, so the authority created in this folder stays
  // unknown to the client.
  TempFolder untrustedFolder_;
};

TEST_F(RegistryHttpsTest, TrustedAuthoritySucceedsAndAnUnknownOneFails) {
  RegistryFake trusted(Certificates(TrustedAuthorityPath::Folder()));
  RegistryFake untrusted(Certificates(untrustedFolder_.Path()));
  // Both servers offer the same index, which leaves the certificate as the only difference between
  // the two lookups.
  for (RegistryFake* fake : {&trusted, &untrusted}) {
    fake->SetFile("/@vantile/template-electron/index.json", kIndex);
  }

  core::App::Current().Config().Set(config::kRegistry, trusted.BaseUrl());
  Result<RegistryPackageEntry> entry = getLatestOverChannel("@vantile/template-electron", "latest").Await();
  ASSERT_TRUE(entry.has_value()) << entry.error().Text();
  EXPECT_EQ(entry->version, "1.0.0");

  core::App::Current().Config().Set(config::kRegistry, untrusted.BaseUrl());
  entry = getLatestOverChannel("@vantile/template-electron", "latest").Await();
  ASSERT_FALSE(entry.has_value());
  // An error made from an HTTP status such as 404 carries the stub "registry-response"; a failed
  // connection has none.
  EXPECT_TRUE(entry.error().Stub().empty()) << "a transport error, not a status: " << entry.error().Text();
  // The client must give up during the TLS handshake, before it sends any request.
  EXPECT_EQ(untrusted.TotalRequests(), 0);
}

}  // namespace
}  // namespace velm::net
