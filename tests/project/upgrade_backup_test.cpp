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

#include <nlohmann/json.hpp>

#include "project/project_paths.hpp"
#include "support/temp_folder.hpp"
#include "support/tree_snapshot.hpp"

namespace velm::project {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Plays an upgrade by hand, telling the backup ahead of the changes, then undoes it and compares
// snapshots of the project tree. BeforeChange must come before the write it covers, since it keeps
// what is there at that moment; Remove keeps and deletes in one call. restoreUpgradeBackup works
// from the manifest and the blobs folder on disk, which is why tests can rewrite them to stand for
// damage. This helper leaves the backup folder out, so a tree with a backup can equal one without.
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
    // src/b.ts has mode 0440, so this adds the owner's write bit to let the write through, giving
    // 0640, which the undo has to reverse. For a file that does not exist yet the call fails, and
    // the error code takes the failure in place of an exception.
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
    // The block ends this object before the undo, so the undo has to rely on what was saved to
    // disk.
    UpgradeBackup backup = Begin();
    ASSERT_TRUE(backup.BeforeChange(".yarnrc.yml"));
    Write(".yarnrc.yml", "yarnPath: .yarn/releases/yarn.cjs\n");
    // Nothing is at this path yet; what the backup has to note is its absence, so that the undo
    // deletes the file.
    ASSERT_TRUE(backup.BeforeChange(".yarn/releases/yarn.cjs"));
    Write(".yarn/releases/yarn.cjs", "release");
    ASSERT_TRUE(backup.BeforeChange(".yarn/plugins/p.cjs"));
    Write(".yarn/plugins/p.cjs", "plugin");
    // Two rounds on one file: the undo must bring back the content from before "merged", so the
    // second call must not replace the first copy.
    for (const char* content : {"merged", "final"}) {
      ASSERT_TRUE(backup.BeforeChange("package.json"));
      Write("package.json", content);
    }
    ASSERT_TRUE(backup.Remove("old"));
    // The new old/x.txt stands where a removed folder was. The undo has to clear it away and bring
    // back the folder with its first x.txt and deep/y.txt.
    ASSERT_TRUE(backup.BeforeChange("old/x.txt"));
    Write("old/x.txt", "replaced after the removal");
    ASSERT_TRUE(backup.BeforeChange("src"));
    Write("src/a.ts", "export const a = 10;\n");
    Write("src/b.ts", "rewritten");
    // src was kept as a whole above, with a.ts at 1. By now a.ts holds 10, so this later call must
    // not decide what the undo leaves.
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
    // Beginning again discards the first backup, so the undo below goes back to the state between
    // the two upgrades and keep.txt stays gone.
    UpgradeBackup second = Begin();
    ASSERT_TRUE(second.BeforeChange("src/a.ts"));
    Write("src/a.ts", "changed");
  }
  // Git reads the single * as ignoring everything in this folder, the .gitignore itself included.
  // It is read before the undo, which deletes the folder.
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
  // The file was absent before the upgrade, so deleting it needs no copy.
  EXPECT_TRUE(fs::is_empty(Project() / kUpgradeBackupFolder / "blobs"));
}

TEST_F(UpgradeBackupTest, ADamagedManifestIsRefusedBeforeAnythingChanges) {
  // Undoing an "absent" entry means deleting the path. The second case pairs such an entry for
  // keep.txt with a path not in plain form, so the whole list has to be checked before keep.txt
  // may be touched. The blob ../../keep.txt would lead from blobs back to the project's own file,
  // and 99 names a copy that does not exist.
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

// A symbolic link put where the undo reads or writes, pointing outside the
// project. Each one moves what was there out of the project and leaves the
// link in its place, as someone preparing to have outside files taken in (or
// written over) would.
struct LinkCase {
  const char* name;
  // The project-relative path of what is replaced by a link; for a kept copy,
  // the path of the project file whose copy it is.
  const char* replaced;
  bool isKeptCopy;
};

// The first field becomes part of a test's name, so it must keep to characters GoogleTest accepts
// there. .yarnrc.yml occurs twice: once for its copy among the blobs, once for the project file
// itself.
const LinkCase kLinkCases[] = {
    {"TheBackupFolder", ".velm-upgrade-backup", false},
    {"TheManifest", ".velm-upgrade-backup/manifest.json", false},
    {"TheFolderOfKeptCopies", ".velm-upgrade-backup/blobs", false},
    {"AKeptFile", ".yarnrc.yml", true},
    {"AKeptFolder", "old", true},
    {"ARestoreTarget", ".yarnrc.yml", false},
    {"AFolderOnTheWayToARestoreTarget", "src", false},
};

class UndoThroughALinkTest : public UpgradeBackupTest, public ::testing::WithParamInterface<LinkCase> {
 protected:
  void SetUp() override {
    // The base builds the project first, as the backup below is taken from it. The steps leave a
    // kept file, two kept folders and an added file, so the link cases have something to replace.
    UpgradeBackupTest::SetUp();
    outside_.Write("victim.txt", "outside\n");
    UpgradeBackup backup = Begin();
    ASSERT_TRUE(backup.BeforeChange(".yarnrc.yml"));
    Write(".yarnrc.yml", "yarnPath: new\n");
    ASSERT_TRUE(backup.BeforeChange("src"));
    Write("src/a.ts", "rewritten");
    ASSERT_TRUE(backup.Remove("old"));
    ASSERT_TRUE(backup.BeforeChange("added/new.ts"));
    Write("added/new.ts", "new");
  }

  // The name of the kept copy of `path` among the backup's blobs.
  [[nodiscard]] std::string BlobOf(const std::string& path) const {
    const nlohmann::json manifest =
        nlohmann::json::parse(Read(std::string(kUpgradeBackupFolder) + "/manifest.json"));
    for (const nlohmann::json& entry : manifest["entries"]) {
      if (entry["path"] == path && entry.contains("blob")) {
        return entry["blob"].get<std::string>();
      }
    }
    ADD_FAILURE() << "no kept copy of " << path;
    return "";
  }

  void MoveOutAndLink(const fs::path& inside, const std::string& outsideName) const {
    const fs::path away = outside_.Path() / outsideName;
    // The link leads to the very content that was moved, so following it would work without an
    // error; the refusal must come from noticing the link. rename needs both temporary folders on
    // one file system.
    fs::rename(inside, away);
    fs::create_symlink(away, inside);
  }

  velm::testing::TempFolder outside_;
};

TEST_P(UndoThroughALinkTest, IsRefusedAndChangesNothingInsideOrOutside) {
  const LinkCase& link = GetParam();
  if (link.isKeptCopy) {
    MoveOutAndLink(Project() / kUpgradeBackupFolder / "blobs" / BlobOf(link.replaced), "kept");
  } else {
    MoveOutAndLink(Project() / link.replaced, "moved");
  }
  // Taken without leaving out the backup folder: a refused undo must not touch the backup either.
  const std::map<std::string, std::string> project = velm::testing::SnapshotTree(Project());
  const std::map<std::string, std::string> outside = velm::testing::SnapshotTree(outside_.Path());
  ASSERT_TRUE(hasUpgradeBackup(Project()));

  const Status restored = restoreUpgradeBackup(Project());

  ASSERT_FALSE(restored);
  EXPECT_THAT(restored.error().Text(), HasSubstr("the upgrade backup is damaged: "));
  EXPECT_EQ(velm::testing::SnapshotTree(Project()), project);
  EXPECT_EQ(velm::testing::SnapshotTree(outside_.Path()), outside);
}

INSTANTIATE_TEST_SUITE_P(Everywhere, UndoThroughALinkTest, ::testing::ValuesIn(kLinkCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A link that a restored folder brings back with it is in the project again
// by the time a later step's path passes through it: that step is refused
// there, never carried out beyond the link.
TEST_F(UpgradeBackupTest, ALinkThatAnEarlierStepPutBackIsNotFollowed) {
  const velm::testing::TempFolder outside;
  outside.Write("victim.txt", "outside\n");
  static_cast<void>(Begin());
  const std::string backup(kUpgradeBackupFolder);
  fs::create_directories(Project() / backup / "blobs/2");
  fs::create_symlink(outside.Path(), Project() / backup / "blobs/2/through");
  project_.Write(backup + "/blobs/1", "written outside");
  // Undo runs from the last entry to the first: dir comes back from blob 2 and brings the link
  // with it, then the first entry's path meets that link. Before the undo dir does not exist, so a
  // check made in advance could not see it.
  project_.Write(backup + "/manifest.json", R"({"version": 1, "entries": [
      {"path": "dir/through/victim.txt", "was": "file", "blob": "1"},
      {"path": "dir", "was": "removed", "blob": "2"}]})");
  const std::map<std::string, std::string> before = velm::testing::SnapshotTree(outside.Path());

  const Status restored = restoreUpgradeBackup(Project());

  ASSERT_FALSE(restored);
  EXPECT_THAT(restored.error().Text(),
              HasSubstr("restore dir/through/victim.txt: dir/through: it is a symbolic link"));
  EXPECT_EQ(velm::testing::SnapshotTree(outside.Path()), before);
}

TEST_F(UpgradeBackupTest, WithoutABackupThereIsNothingToUndo) {
  const Status restored = restoreUpgradeBackup(Project());
  ASSERT_FALSE(restored);
  // An error kind of its own lets a caller tell "nothing to undo" from an undo that failed.
  EXPECT_TRUE(restored.error().Is(NoUpgradeBackupError));
}

}  // namespace
}  // namespace velm::project
