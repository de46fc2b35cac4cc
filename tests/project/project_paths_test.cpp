// The paths a migration or a backup names inside a project: what passes, in
// which form, and what is refused before anything is touched.
#include "project/project_paths.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace velm::project {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Asks the path checks about one small project on disk. SetUp gives each test a fresh folder with
// two files and two symbolic links, and the tests hand its root and a candidate path to
// checkedPathInside, which answers with the plain form or an error. checkedFileName takes a name
// alone, so it needs no project. Refusals are matched by a piece of their text, which makes that
// wording part of what is held fixed.
class ProjectPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    project_.Write("src/app.ts", "");
    project_.Write("README.md", "");
    fs::create_symlink("/etc", project_.Path() / "outside");
    // This link leads to a folder of the project itself, so refusing inside-link/app.ts shows that
    // a link is turned down even when it points inside.
    fs::create_symlink("src", project_.Path() / "inside-link");
  }

  velm::testing::TempFolder project_;
};

TEST_F(ProjectPathsTest, PathsBelowTheProjectComeBackInTheirPlainForm) {
  struct Case {
    std::string path;
    std::string plain;
  };
  // A path need not exist to pass: src/new/deeper.ts has neither folder nor file. The raw string
  // holds two backslashes, and both come back.
  for (const Case& c : std::vector<Case>{{"src/app.ts", "src/app.ts"},
                                         {"./src//app.ts", "src/app.ts"},
                                         {"src/new/deeper.ts", "src/new/deeper.ts"},
                                         {R"(src\\win.ts)", R"(src\\win.ts)"},
                                         {"not-there-yet", "not-there-yet"}}) {
    const Result<std::string> checked = checkedPathInside(project_.Path(), c.path);
    ASSERT_TRUE(checked) << c.path << ": " << checked.error().Text();
    EXPECT_EQ(*checked, c.plain);
  }
}

TEST_F(ProjectPathsTest, HostilePathsAreRefusedWithTheirReason) {
  struct Case {
    std::string path;
    std::string reason;
  };
  // src/../README.md would end at a file inside the project and is refused all the same.
  // README.md/x needs README.md to exist as a plain file.
  for (const Case& c : std::vector<Case>{
           {"../elsewhere", "leads outside its folder"},
           {"src/../../elsewhere", "leads outside its folder"},
           {"src/../README.md", "leads outside its folder"},
           {"/etc/passwd", "is absolute"},
           {"", "names the folder itself"},
           {"./.", "names the folder itself"},
           {"outside/passwd", "passes through a symbolic link"},
           {"outside", "passes through a symbolic link"},
           {"inside-link/app.ts", "passes through a symbolic link"},
           {"README.md/x", "passes through something that is not a folder"},
           {".velm-upgrade-backup/manifest.json", "lies in the upgrade backup"},
           {"--transform=/tmp/evil.js", "starts with \"-\""},
           {std::string(5000, 'a'), "is too long"},
       }) {
    const Result<std::string> checked = checkedPathInside(project_.Path(), c.path);
    ASSERT_FALSE(checked) << c.path;
    EXPECT_THAT(checked.error().Text(), HasSubstr(c.reason)) << c.path;
  }
}

TEST_F(ProjectPathsTest, FileNamesAreRelativeAndNeverClimb) {
  EXPECT_EQ(checkedFileName("transforms/./rename.js"), "transforms/rename.js");
  for (const std::string_view name : {"../rename.js", "/tmp/rename.js", "", "a/../../b"}) {
    EXPECT_FALSE(checkedFileName(name)) << name;
  }
}

}  // namespace
}  // namespace velm::project
