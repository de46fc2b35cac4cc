// Keeping what an upgrade changes and giving it back: a project after an
// undo is the project before the upgrade, byte for byte and mode for mode.
#include "project/upgrade_backup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "project/project_paths.hpp"
#include "support/temp_folder.hpp"
#include "support/tree_snapshot.hpp"

namespace velm::project {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::map<std::string, std::string> Snapshot(const fs::path& project) {
  return velm::testing::SnapshotTree(project, std::string(kUpgradeBackupFolder));
}

class UpgradeBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    project_.Write("package.json", R"({"name": "app"})");
    project_.Write(".yarnrc.yml", "yarnPath: old\n");
    project_.Write("src/a.ts", "export const a = 1;\n");
    project_.Write("src/b.ts", "export const b = 2;\n", fs::perms::owner_read | fs::perms::group_read);
    project_.Write("old/x.txt", "x");
    project_.Write("old/deep/y.txt", "y");
    project_.Write("keep.txt", "untouched");
  }

  [[nodiscard]] const fs::path& Project() const { return project_.Path(); }
  // As a tool would: in place, whatever the file's mode.
  void Write(const std::string& relative, const std::string& content) const {
    fs::create_directories((Project() / relative).parent_path());
    std::error_code missing;
    fs::permissions(Project() / relative, fs::perms::owner_write, fs::perm_options::add, missing);
    std::ofstream(Project() / relative, std::ios::binary | std::ios::trunc) << content;
  }
  [[nodiscard]] std::string Read(const std::string& relative) const {
    std::ostringstream text;
    text << std::ifstream(Project() / relative, std::ios::binary).rdbuf();
    return text.str();
  }
  UpgradeBackup Begin() const {
    Result<UpgradeBackup> backup = UpgradeBackup::Begin(Project());
    EXPECT_TRUE(backup) << backup.error().Text();
    return std::move(*backup);
  }

  velm::testing::TempFolder project_;
};

TEST_F(UpgradeBackupTest, UndoPutsBackEveryChangeExactly) {
  const std::map<std::string, std::string> before = Snapshot(Project());
  {
    UpgradeBackup backup = Begin();
    ASSERT_TRUE(backup.BeforeChange(".yarnrc.yml"));
    Write(".yarnrc.yml", "yarnPath: .yarn/releases/yarn.cjs\n");
    ASSERT_TRUE(backup.BeforeChange(".yarn/releases/yarn.cjs"));
    Write(".yarn/releases/yarn.cjs", "release");
    ASSERT_TRUE(backup.BeforeChange(".yarn/plugins/p.cjs"));
    Write(".yarn/plugins/p.cjs", "plugin");
    for (const char* content : {"merged", "final"}) {
      ASSERT_TRUE(backup.BeforeChange("package.json"));
      Write("package.json", content);
    }
    ASSERT_TRUE(backup.Remove("old"));
    ASSERT_TRUE(backup.BeforeChange("old/x.txt"));
    Write("old/x.txt", "replaced after the removal");
    ASSERT_TRUE(backup.BeforeChange("src"));
    Write("src/a.ts", "export const a = 10;\n");
    Write("src/b.ts", "rewritten");
    ASSERT_TRUE(backup.BeforeChange("src/a.ts"));
    Write("src/a.ts", "rewritten twice");
  }
  ASSERT_NE(Snapshot(Project()), before);
  ASSERT_TRUE(hasUpgradeBackup(Project()));

  const Status restored = restoreUpgradeBackup(Project());

  ASSERT_TRUE(restored) << restored.error().Text();
  EXPECT_EQ(Snapshot(Project()), before);
  EXPECT_FALSE(fs::exists(Project() / kUpgradeBackupFolder));
  EXPECT_FALSE(hasUpgradeBackup(Project()));
}

TEST_F(UpgradeBackupTest, TheBackupStaysOutOfVersionControlAndTheNextUpgradeReplacesIt) {
  {
    UpgradeBackup first = Begin();
    ASSERT_TRUE(first.Remove("keep.txt"));
  }
  const std::map<std::string, std::string> afterFirst = Snapshot(Project());
  {
    UpgradeBackup second = Begin();
    ASSERT_TRUE(second.BeforeChange("src/a.ts"));
    Write("src/a.ts", "changed");
  }
  EXPECT_EQ(Read(std::string(kUpgradeBackupFolder) + "/.gitignore"), "*\n");

  ASSERT_TRUE(restoreUpgradeBackup(Project()));

  EXPECT_EQ(Snapshot(Project()), afterFirst);
  EXPECT_FALSE(fs::exists(Project() / "keep.txt"));
}

TEST_F(UpgradeBackupTest, RemovingWhatTheUpgradeAddedKeepsNothing) {
  UpgradeBackup backup = Begin();
  ASSERT_TRUE(backup.BeforeChange("added/file.ts"));
  Write("added/file.ts", "new");

  ASSERT_TRUE(backup.Remove("added/file.ts"));

  EXPECT_FALSE(fs::exists(Project() / "added/file.ts"));
  EXPECT_TRUE(fs::is_empty(Project() / kUpgradeBackupFolder / "blobs"));
}

TEST_F(UpgradeBackupTest, ADamagedManifestIsRefusedBeforeAnythingChanges) {
  for (const char* entry : {
           R"({"path": "../outside", "was": "absent"})",
           R"({"path": "keep.txt", "was": "absent"}, {"path": "src/./a.ts", "was": "absent"})",
           R"({"path": "keep.txt", "was": "stolen"})",
           R"({"path": "keep.txt", "was": "file", "blob": "../../keep.txt"})",
           R"({"path": "keep.txt", "was": "file", "blob": "99"})",
           R"({"path": 7, "was": "absent"})",
       }) {
    SCOPED_TRACE(entry);
    static_cast<void>(Begin());
    project_.Write(std::string(kUpgradeBackupFolder) + "/manifest.json",
                   std::string(R"({"version": 1, "entries": [)") + entry + "]}");
    const std::map<std::string, std::string> before = Snapshot(Project());

    const Status restored = restoreUpgradeBackup(Project());

    ASSERT_FALSE(restored);
    EXPECT_THAT(restored.error().Text(), HasSubstr("the upgrade backup is damaged"));
    EXPECT_EQ(Snapshot(Project()), before);
  }
}

TEST_F(UpgradeBackupTest, WithoutABackupThereIsNothingToUndo) {
  const Status restored = restoreUpgradeBackup(Project());
  ASSERT_FALSE(restored);
  EXPECT_TRUE(restored.error().Is(NoUpgradeBackupError));
}

}  // namespace
}  // namespace velm::project
