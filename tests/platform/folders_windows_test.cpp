/*
 * Checks for three folder lookups which environment variable steers each one and what happens when
 * that variable is of no use. One table of cases feeds both parameterised tests, so a further
 * lookup needs only a further row there. The plain tests compare the lookups with each other and
 * look for the running program. Variables are changed through scoped objects, which must stay
 * alive during the lookup they are meant to affect.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/folders.hpp"
#include "support/windows_scoped.hpp"

namespace velm::platform {
namespace {

namespace fs = std::filesystem;
using velm::testing::ScopedVariable;

struct FolderCase {
  const char* name;
  std::optional<fs::path> (*locate)();
  const wchar_t* variable;
};

class WindowsFolderTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(WindowsFolderTest, FollowsItsVariableWhenAbsolute) {
  const ScopedVariable scoped(GetParam().variable, L"C:\\somewhere\\else");
  EXPECT_EQ(GetParam().locate(), fs::path(L"C:\\somewhere\\else\\vantile\\velm"));
}

TEST_P(WindowsFolderTest, IgnoresARelativeOrMissingVariableForTheKnownFolder) {
  std::optional<fs::path> known;
  {
    // This override ends with the block, before the relative value is set below, so the two
    // changes to one variable do not nest.
    const ScopedVariable scoped(GetParam().variable, std::nullopt);
    known = GetParam().locate();
  }
  ASSERT_TRUE(known);
  EXPECT_TRUE(known->is_absolute()) << known->string();
  EXPECT_EQ(known->filename(), "velm");
  EXPECT_EQ(known->parent_path().filename(), "vantile");

  // A relative value must count as no value at all, so the answer has to equal the one found
  // above.
  const ScopedVariable relative(GetParam().variable, L"relative\\folder");
  EXPECT_EQ(GetParam().locate(), known);
}

INSTANTIATE_TEST_SUITE_P(Folders, WindowsFolderTest,
                         ::testing::Values(FolderCase{"UserConfig", UserConfigDir, L"APPDATA"},
                                           FolderCase{"SystemConfig", SystemConfigDir, L"PROGRAMDATA"},
                                           FolderCase{"UserCache", UserCacheDir, L"LOCALAPPDATA"}),
                         [](const ::testing::TestParamInfo<FolderCase>& tested) {
                           return tested.param.name;
                         });

TEST(WindowsFolderTest, TheUserAndTheMachineHaveFoldersOfTheirOwn) {
  // With all three variables unset, the fallback folders are compared, not whatever values the
  // machine happens to hold.
  const ScopedVariable appData(L"APPDATA", std::nullopt);
  const ScopedVariable programData(L"PROGRAMDATA", std::nullopt);
  const ScopedVariable localAppData(L"LOCALAPPDATA", std::nullopt);
  EXPECT_NE(UserConfigDir(), SystemConfigDir());
  EXPECT_NE(UserConfigDir(), UserCacheDir());
}

TEST(WindowsProgramFolderTest, IsTheFolderOfTheRunningProgram) {
  const std::optional<fs::path> folder = ProgramFolder();
  ASSERT_TRUE(folder);
  EXPECT_TRUE(fs::exists(*folder / "velm_platform_tests.exe")) << folder->string();
}

}  // namespace
}  // namespace velm::platform
