// Turning package names, channels and exact versions into archive addresses,
// against a loopback registry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "config/store.hpp"
#include "core/app.hpp"
#include "core/errors.hpp"
#include "core/settings.hpp"
#include "crash/crash.hpp"
#include "net/registry.hpp"
#include "registry_fixture.hpp"

namespace velm::net {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using velm::testing::RegistryTest;

constexpr const char* kTemplate = "@vantile/template-electron";
// The path as the server sees it: a slash, the package name, then the index file.
constexpr const char* kIndexPath = "/@vantile/template-electron/index.json";

constexpr const char* kIndex = R"({
  "name": "@vantile/template-electron",
  "dist-tags": {"latest": "1.4.0", "next": "2.0.0-beta.1", "no-tarball": "3.0.0",
                "no-integrity": "3.1.0", "not-text": 7},
  "versions": {
    "1.4.0": {"dist": {"tarball": "https://cdn.test/electron-1.4.0.tgz", "integrity": "sha512-one"}},
    "2.0.0-beta.1": {"dist": {"tarball": "https://cdn.test/electron-2.0.0-beta.1.tgz", "integrity": "sha512-two"},
                     "velmVersionRange": ">=1.2.0"},
    "3.0.0": {"dist": {"integrity": "sha512-three"}},
    "3.1.0": {"dist": {"tarball": "https://cdn.test/electron-3.1.0.tgz"}, "velmVersionRange": 5}
  }
})";

// One lookup and its outcome: either entry is set and error is null, or entry is empty and error
// points to the error that must come back.
struct Resolution {
  std::string asked;  // channel or exact version
  std::optional<RegistryPackageEntry> entry;
  const Error* error;
  std::string loggedLine;  // empty: nothing printed
};

// The ASSERT macros return from this function only, so a caller's loop goes on to its next case
// after a failure; the caller's SCOPED_TRACE tells which case it was.
void ExpectResolution(const Result<RegistryPackageEntry>& got, const Resolution& expected) {
  if (expected.entry) {
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->version, expected.entry->version);
    EXPECT_EQ(got->tarballUrl, expected.entry->tarballUrl);
    EXPECT_EQ(got->integrity, expected.entry->integrity);
    EXPECT_EQ(got->allowedVelmVersionRange, expected.entry->allowedVelmVersionRange);
  } else {
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Is(*expected.error)) << got.error().Text();
  }
}

// The range ">=0.5.0" stands nowhere in kIndex: it is the default the lookup must fill in when a
// version has no velmVersionRange.
const RegistryPackageEntry kLatest{"https://cdn.test/electron-1.4.0.tgz", "sha512-one", "1.4.0", ">=0.5.0"};
const RegistryPackageEntry kNext{"https://cdn.test/electron-2.0.0-beta.1.tgz", "sha512-two", "2.0.0-beta.1",
                                 ">=1.2.0"};

class RegistryResolutionTest : public RegistryTest {
 protected:
  // GoogleTest builds a new fixture for each test, so a test may replace this index without
  // affecting the next one.
  RegistryResolutionTest() { registry_.SetFile(kIndexPath, kIndex); }
};

TEST_F(RegistryResolutionTest, ResolvesChannelsFromDistTags) {
  // A tag is followed to its version and then to that version's dist fields. "next" leads to
  // 2.0.0-beta.1 and its tarball, while "no-tarball" leads to 3.0.0 and fails there. A tag that is
  // absent and one that is not text end in the same error.
  const std::vector<Resolution> cases = {
      {"latest", kLatest, nullptr, ""},
      {"next", kNext, nullptr, ""},
      {"commit", std::nullopt, &core::ParseVersionError, ""},  // other tags exist, this one does not
      {"not-text", std::nullopt, &core::ParseVersionError, ""},
      {"no-tarball", std::nullopt, &core::ParseTarballError, ""},
      {"no-integrity", std::nullopt, &core::ParseIntegrityError, ""},
  };
  for (const Resolution& c : cases) {
    SCOPED_TRACE(c.asked);
    ExpectResolution(getLatestOverChannel(kTemplate, c.asked).Await(), c);
  }
}

TEST_F(RegistryResolutionTest, LeavesFetchBreadcrumbsForCrashReports) {
  ASSERT_TRUE(getLatestOverChannel(kTemplate, "next").Await().has_value());
  std::vector<crash::Breadcrumb> breadcrumbs;
  // The breadcrumbs are copied out inside the callback so that they can be searched after it has
  // returned.
  crash::Hub::Current()->ConfigureScope([&](crash::Scope& scope) { breadcrumbs = scope.Breadcrumbs(); });
  for (const std::string message : {"Fetching package @vantile/template-electron on channel next",
                                    "Registry request @vantile/template-electron/index.json"}) {
    SCOPED_TRACE(message);
    // Searched by message and not by position, so other breadcrumbs may stand before or between
    // these two.
    const auto found = std::find_if(breadcrumbs.begin(), breadcrumbs.end(),
                                    [&](const crash::Breadcrumb& crumb) { return crumb.message == message; });
    ASSERT_NE(found, breadcrumbs.end());
    EXPECT_EQ(found->category, "fetch");
    EXPECT_EQ(found->level, crash::Level::Info);
  }
}

TEST_F(RegistryResolutionTest, MatchesExactVersionKeysByteForByte) {
  // No range or prefix matching takes place: "1.4" does not find 1.4.0, and a leading "v" is not
  // stripped. 3.0.0 shows the other kind of failure: its key matches, so the error concerns the
  // missing tarball and no match error is expected.
  const std::vector<Resolution> cases = {
      {"1.4.0", kLatest, nullptr, ""},
      {"2.0.0-beta.1", kNext, nullptr, ""},
      {"1.4", std::nullopt, &core::CantFindVersionError,
       "Failed to find version 1.4 for package @vantile/template-electron, match error\n"},
      {"v1.4.0", std::nullopt, &core::CantFindVersionError,
       "Failed to find version v1.4.0 for package @vantile/template-electron, match error\n"},
      {"3.0.0", std::nullopt, &core::ParseTarballError, ""},
  };
  for (const Resolution& c : cases) {
    SCOPED_TRACE(c.asked);
    ExpectResolution(getPackageMatchingVersion(kTemplate, c.asked).Await(), c);
    if (!c.loggedLine.empty()) {
      // The log grows over the whole test, so the line is looked for within it and not compared
      // with all of it.
      EXPECT_THAT(Logged(), HasSubstr(c.loggedLine));
    }
  }
}

TEST_F(RegistryResolutionTest, IndexWithoutVersionsIsAParsingError) {
  // A missing "versions", one of the wrong type and a body that is no JSON at all must end in the
  // same error.
  for (const std::string body :
       {R"({"dist-tags": {"latest": "1.0.0"}})", R"({"versions": []})", "not json"}) {
    SCOPED_TRACE(body);
    registry_.SetFile(kIndexPath, body);
    ExpectResolution(getPackageMatchingVersion(kTemplate, "1.0.0").Await(),
                     {"1.0.0", std::nullopt, &core::ParseVersionError, ""});
  }
  // "parsing error" marks an index that could not be read, as against "match error" for a readable
  // index without the version asked for.
  EXPECT_THAT(Logged(), HasSubstr("Failed to find version 1.0.0 for package @vantile/template-electron, "
                                  "parsing error\n"));
}

TEST_F(RegistryResolutionTest, ForbiddenAndMissingIndexesNameTheFullAddress) {
  for (int status : {404, 403}) {
    SCOPED_TRACE(status);
    // The body carries an error message on purpose. For 403 and 404 the status decides and the
    // message must not show up in the text, unlike for the 500 in the next test.
    registry_.SetResponse(kIndexPath, status, R"({"error": "ignored"})");
    Result<RegistryPackageEntry> got = getLatestOverChannel(kTemplate, "latest").Await();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Stub(), "registry-response");
    // BaseUrl() ends with a slash, so the package path follows it directly.
    EXPECT_EQ(got.error().Text(), "Registry failed to find file " + registry_.BaseUrl() +
                                      "@vantile/template-electron/index.json, responding with a " +
                                      std::to_string(status));
  }
}

TEST_F(RegistryResolutionTest, ServerErrorDocumentWinsOverAnyStatus) {
  registry_.SetResponse(kIndexPath, 500, R"({"error": "maintenance"})");
  Result<RegistryPackageEntry> got = getLatestOverChannel(kTemplate, "latest").Await();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "maintenance");
  // The server's own message is passed on as it stands, without the stub that marks an error made
  // from a status.
  EXPECT_TRUE(got.error().Stub().empty());

  // With no error message to find in the body, a 500 is not an error by itself: the body goes on
  // to be read as an index and fails there.
  registry_.SetResponse(kIndexPath, 500, "<html>Internal Server Error</html>");
  got = getLatestOverChannel(kTemplate, "latest").Await();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(core::ParseVersionError)) << got.error().Text();
}

TEST(CheckResponseForErrors, PrefersANonEmptyErrorMessage) {
  struct Case {
    const char* body;
    std::optional<std::string> error;
  };
  // error_message is tried first, then error, and only non-empty text counts. The number 5 is
  // therefore passed over in favour of "maintenance". A body without such a message, even one that
  // is not JSON, gives success, which leaves the complaint to whoever parses it next.
  const std::vector<Case> cases = {
      {R"({"error_message": "gone", "error": "other"})", "gone"},
      {R"({"error_message": "", "error": "maintenance"})", "maintenance"},
      {R"({"error_message": 5, "error": "maintenance"})", "maintenance"},
      {R"({"error": ""})", std::nullopt},
      {R"({"error": {"text": "nested"}})", std::nullopt},
      {R"(["error"])", std::nullopt},
      {"not json at all", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Status got = CheckResponseForErrors(c.body);
    if (c.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), *c.error);
    } else {
      EXPECT_TRUE(got.has_value()) << got.error().Text();
    }
  }
}

TEST_F(RegistryResolutionTest, BasePathWithoutTrailingSlashLosesItsLastSegment) {
  registry_.SetFile("/mirror" + std::string(kIndexPath), kIndex);
  struct Case {
    std::string base;
    std::string requested;
  };
  // The package path is resolved against the base as a relative URL, which replaces whatever
  // follows the base's last slash. "mirror" is thus dropped and the request goes to the root,
  // while "mirror/" is kept as a folder.
  const std::vector<Case> cases = {
      {registry_.BaseUrl() + "mirror", kIndexPath},
      {registry_.BaseUrl() + "mirror/", "/mirror" + std::string(kIndexPath)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    core::App::Current().Config().Set(config::kRegistry, c.base);
    // Both paths serve the same index, so a successful fetch does not tell which one was used; the
    // rise in the request count does.
    const int before = registry_.RequestCount(c.requested);
    ASSERT_TRUE(getPackageIndex(kTemplate).has_value());
    EXPECT_EQ(registry_.RequestCount(c.requested), before + 1);
  }
}

TEST_F(RegistryResolutionTest, InvalidRegistrySettingFallsBackToTheDefaultEveryTime) {
  const std::string notice = "The provided registry URL is invalid, using the default.\n";
  core::App::Current().Config().Set(config::kRegistry, "registry without a scheme");
  EXPECT_EQ(GetRegistryURL(), core::settings::ProductionRegistry());
  // The second call must print the notice again, so the log below holds it exactly twice and
  // nothing else.
  EXPECT_EQ(GetRegistryURL(), core::settings::ProductionRegistry());
  EXPECT_EQ(Logged(), notice + notice);

  // A valid setting takes effect at the next call and adds no further notice.
  core::App::Current().Config().Set(config::kRegistry, registry_.BaseUrl() + "mirror/");
  EXPECT_EQ(GetRegistryURL(), registry_.BaseUrl() + "mirror/");
  EXPECT_EQ(Logged(), notice + notice);
}

TEST_F(RegistryResolutionTest, BodyCutShortIsAResponseError) {
  registry_.SetTruncated(kIndexPath, kIndex, 20);
  Result<std::string> got = getPackageIndex(kTemplate);
  ASSERT_FALSE(got.has_value());
  // The part that did arrive is not handed on as an index; otherwise the failure would surface
  // later as a parsing error.
  EXPECT_TRUE(got.error().Is(core::RegistryResponseError)) << got.error().Text();
  EXPECT_THAT(Logged(), Not(::testing::IsEmpty()));
}

TEST_F(RegistryResolutionTest, SilentServerFailsWithATimeout) {
  // The wait is bounded by the fixture's kTestLimits, whose request limit is 500 milliseconds.
  registry_.Hang(kIndexPath);
  Result<std::string> got = getPackageIndex(kTemplate);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(platform::TimedOut)) << got.error().Text();
  // One request only: a timeout is not followed by another attempt.
  EXPECT_EQ(registry_.RequestCount(kIndexPath), 1);
}

// Works on the index text alone and needs no server. The package name has no influence on the
// result, as "any name" and the empty name show.
TEST(TarballFromIndex, ReadsOneVersionOfAFetchedIndex) {
  Result<ProductionResourceWithIntegrity> found =
      getTarballURLAtVersionFromIndexResponse(kIndex, "any name", "2.0.0-beta.1");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->Url, "https://cdn.test/electron-2.0.0-beta.1.tgz");
  EXPECT_EQ(found->Integrity, "sha512-two");

  struct Case {
    const char* version;
    const Error* error;
  };
  // An unknown version such as 9.9.9 is reported as a missing tarball here, whereas
  // getPackageMatchingVersion answers CantFindVersionError.
  for (const Case& c : {Case{"3.0.0", &core::ParseTarballError}, Case{"3.1.0", &core::ParseIntegrityError},
                        Case{"9.9.9", &core::ParseTarballError}}) {
    SCOPED_TRACE(c.version);
    Result<ProductionResourceWithIntegrity> missing =
        getTarballURLAtVersionFromIndexResponse(kIndex, "", c.version);
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().Is(*c.error));
  }
}

class RegistryResourceTest : public RegistryTest {};

TEST_F(RegistryResourceTest, IntegrityComesFromTheSidecarUnchanged) {
  // The sidecar's address is the resource's own with ".b64sha512" added. The line break at its end
  // is part of what must come back, as nothing is trimmed.
  registry_.SetFile("/caches/common.tar.gz.b64sha512", "sha512-abc=\n");
  Result<ProductionResourceWithIntegrity> got =
      getUrlAndIntegrityForResourcePromise("caches/common.tar.gz").Await();
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->Url, registry_.BaseUrl() + "caches/common.tar.gz");
  EXPECT_EQ(got->Integrity, "sha512-abc=\n");
  // Asking for the address and integrity must not fetch the archive itself.
  EXPECT_EQ(registry_.RequestCount("/caches/common.tar.gz"), 0);
}

TEST_F(RegistryResourceTest, SidecarNotAnsweredWith200MeansNoIntegrity) {
  // The archive is there to show that its presence does not make up for a sidecar that fails.
  registry_.SetFile("/caches/common.tar.gz", "the archive itself exists");
  // 204 is a success status too, but it brings no integrity text, so it must be refused like 404
  // and 500.
  for (int status : {404, 500, 204}) {
    SCOPED_TRACE(status);
    registry_.SetResponse("/caches/common.tar.gz.b64sha512", status);
    Result<ProductionResourceWithIntegrity> got = getUrlAndIntegrityForResource("caches/common.tar.gz");
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Is(core::NoIntegrityError)) << got.error().Text();
  }
}

}  // namespace
}  // namespace velm::net
