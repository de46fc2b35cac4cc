/*
 * Checks how the user's config and cache folders and the system's config folder are worked out
 * from environment variables, and what they fall back on. Each table row names a locating
 * function, the variables it changes and the path expected. The test lays the row over a fixed
 * baseline, applies the result to the process for the length of the test and only then calls the
 * function. A separate test takes HOME away as well and compares with the password database.
 */
#include "platform/folders.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "scoped.hpp"

namespace velm::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;

// In `environment`, std::nullopt unsets a variable, while an empty string sets it to nothing; the
// rows rely on the difference.
struct FolderCase {
  const char* name;
  std::optional<fs::path> (*locate)();
  std::map<std::string, std::optional<std::string>> environment;
  const char* expected;
};

class FolderTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FolderTest, FollowsXdgVariablesThenHome) {
  // The baseline names every variable the rows use, so settings of the machine running the tests
  // cannot change a result.
  std::map<std::string, std::optional<std::string>> environment = {
      {"HOME", "/home/dev"},
      {"XDG_CONFIG_HOME", std::nullopt},
      {"XDG_CONFIG_DIRS", std::nullopt},
      {"XDG_CACHE_HOME", std::nullopt},
  };
  for (const auto& [variable, value] : GetParam().environment) {
    environment[variable] = value;
  }
  // Kept in a named variable so that the settings last through the call below; a temporary would
  // be gone by then.
  const ScopedEnvironment scoped(environment);

  EXPECT_EQ(GetParam().locate(), fs::path(GetParam().expected));
}

// Relative and empty values count as not set. A list is searched for its first absolute entry:
// "rel::/etc/two" splits into "rel", an empty entry and "/etc/two", so the last one wins.
INSTANTIATE_TEST_SUITE_P(
    Folders, FolderTest,
    ::testing::Values(
        FolderCase{
            "ConfigFromXdg", UserConfigDir, {{"XDG_CONFIG_HOME", "/xdg/conf"}}, "/xdg/conf/vantile/velm"},
        FolderCase{"ConfigIgnoresRelativeXdg",
                   UserConfigDir,
                   {{"XDG_CONFIG_HOME", "conf"}},
                   "/home/dev/.config/vantile/velm"},
        FolderCase{"ConfigIgnoresEmptyXdg",
                   UserConfigDir,
                   {{"XDG_CONFIG_HOME", ""}},
                   "/home/dev/.config/vantile/velm"},
        FolderCase{"ConfigFromHome", UserConfigDir, {}, "/home/dev/.config/vantile/velm"},
        FolderCase{
            "CacheFromXdg", UserCacheDir, {{"XDG_CACHE_HOME", "/xdg/cache"}}, "/xdg/cache/vantile/velm"},
        FolderCase{"CacheFromHome", UserCacheDir, {}, "/home/dev/.cache/vantile/velm"},
        FolderCase{"CacheNotFromConfigVariable",
                   UserCacheDir,
                   {{"XDG_CONFIG_HOME", "/xdg/conf"}},
                   "/home/dev/.cache/vantile/velm"},
        FolderCase{"SystemFromFirstXdgEntry",
                   SystemConfigDir,
                   {{"XDG_CONFIG_DIRS", "/etc/one:/etc/two"}},
                   "/etc/one/vantile/velm"},
        FolderCase{"SystemSkipsRelativeEntries",
                   SystemConfigDir,
                   {{"XDG_CONFIG_DIRS", "rel::/etc/two"}},
                   "/etc/two/vantile/velm"},
        FolderCase{"SystemDefault", SystemConfigDir, {}, "/etc/xdg/vantile/velm"},
        FolderCase{
            "SystemDefaultWhenEmpty", SystemConfigDir, {{"XDG_CONFIG_DIRS", ""}}, "/etc/xdg/vantile/velm"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(FolderFallbackTest, WithoutHomeUsesThePasswordDatabase) {
  const passwd* entry = getpwuid(getuid());
  // Without an absolute home path in the database there is nothing to compare with, so the test is
  // skipped.
  if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] != '/') {
    GTEST_SKIP() << "this user has no home folder in the password database";
  }
  const ScopedEnvironment scoped(
      {{"HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_CACHE_HOME", std::nullopt}});

  EXPECT_EQ(UserConfigDir(), fs::path(entry->pw_dir) / ".config" / "vantile" / "velm");
  EXPECT_EQ(UserCacheDir(), fs::path(entry->pw_dir) / ".cache" / "vantile" / "velm");
}

}  // namespace
}  // namespace velm::platform
