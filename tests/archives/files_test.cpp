// Writing single files inside a folder, and copying files.
#include "archives/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_checks.hpp"
#include "support/small_disk.hpp"
#include "support/temp_folder.hpp"

namespace velm::archives {
namespace {

namespace fs = std::filesystem;
using velm::testing::TempFolder;

using velm::testing::ModeOf;
using velm::testing::ReadBytes;

// A known umask for the test, the process's own again afterwards.
class ScopedUmask {
 public:
  // umask can only be read by setting it, so one call both installs the new mask and yields the
  // old one. The mask belongs to the whole process, hence the restore in the destructor.
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  // A copy would restore the mask a second time, possibly over one set later.
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

class FilesTest : public ::testing::Test {
 protected:
  FilesTest() {
    fs::create_directories(Folder());
    fs::create_directories(Outside());
    std::ofstream(Outside() / "sentinel") << "untouched";
  }
  [[nodiscard]] fs::path Folder() const { return temp_.Path() / "project"; }
  [[nodiscard]] fs::path Outside() const { return temp_.Path() / "outside"; }

  TempFolder temp_;
  // Members are set up before the constructor's body runs, so the folders made there already fall
  // under this mask. It makes the expected modes exact: 0777 becomes 0755 for folders, and 0666
  // becomes 0644 for files.
  ScopedUmask umask_{022};
};

constexpr fs::perms kMode0640 = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;

TEST_F(FilesTest, WritesANestedFileWithItsModeAndMakesItsParents) {
  // The mode applies to the file alone; the two folders made on the way get the default under the
  // mask.
  Status written = WriteFileInFolder(Folder(), ".yarn/releases/yarn.cjs", "yarn", kMode0640);
  ASSERT_TRUE(written.has_value()) << written.error().Text();
  EXPECT_EQ(ReadBytes(Folder() / ".yarn/releases/yarn.cjs"), "yarn");
  EXPECT_EQ(ModeOf(Folder() / ".yarn/releases/yarn.cjs"), 0640U);
  EXPECT_EQ(ModeOf(Folder() / ".yarn"), 0755U);
  EXPECT_EQ(ModeOf(Folder() / ".yarn/releases"), 0755U);
  EXPECT_EQ(fs::directory_entry(Folder() / ".yarn/releases").exists(), true);
  // Only the file itself is left in its folder: no temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(Folder() / ".yarn/releases"), fs::directory_iterator()), 1);
}

TEST_F(FilesTest, TheModeKeepsOnlyPermissionBits) {
  // The request is 04700 and the file ends up with 0700.
  ASSERT_TRUE(
      WriteFileInFolder(Folder(), "tool", "x", fs::perms::set_uid | fs::perms::owner_all).has_value());
  EXPECT_EQ(ModeOf(Folder() / "tool"), 0700U);
}

TEST_F(FilesTest, ReplacesFilesAndLinksWithoutWritingThroughThem) {
  std::ofstream(Folder() / "plain") << "old and longer";
  fs::create_symlink("../outside/sentinel", Folder() / "link");
  fs::create_hard_link(Outside() / "sentinel", Folder() / "hard");
  // Both link and hard lead to the sentinel, so only replacing the name, rather than writing into
  // the file behind it, gives the new text here and leaves the sentinel as it was.
  for (const char* name : {"plain", "link", "hard"}) {
    SCOPED_TRACE(name);
    Status written = WriteFileInFolder(Folder(), name, "new", kMode0640);
    ASSERT_TRUE(written.has_value()) << written.error().Text();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Folder() / name)));
    EXPECT_EQ(ReadBytes(Folder() / name), "new");
  }
  EXPECT_EQ(ReadBytes(Outside() / "sentinel"), "untouched");
}

TEST_F(FilesTest, CleansDotsThatStayInside) {
  // The path is cleaned as text before anything is made: a/.. cancels out and the double slash
  // counts as one, leaving b/c. That is why no folder a appears.
  ASSERT_TRUE(WriteFileInFolder(Folder(), "./a/../b//c", "c", kMode0640).has_value());
  EXPECT_EQ(ReadBytes(Folder() / "b/c"), "c");
  EXPECT_FALSE(fs::exists(Folder() / "a"));
}

TEST_F(FilesTest, RefusesPathsThatLeaveTheFolderOrPassThroughWhatIsThere) {
  fs::create_symlink("../outside", Folder() / "link");
  std::ofstream(Folder() / "file") << "a file";
  fs::create_directory(Folder() / "folder");
  struct Case {
    std::string relative;
    std::string why;
  };
  // The cases fall into two groups. Some are refused for their text alone: absolute, climbing out,
  // too long, or cleaned down to nothing as with a/.. . The others depend on what was put on disk
  // above: a link or a file where a folder is needed, and a folder where the file should go.
  const std::vector<Case> cases = {
      {"/etc/passwd", "the path is absolute"},
      {"../outside/sentinel", "the path leads outside the folder"},
      {"a/../../outside/sentinel", "the path leads outside the folder"},
      {"", "the path names the folder itself"},
      {"a/..", "the path names the folder itself"},
      {"link/sentinel", "the path passes through the symbolic link link"},
      {"file/x", "file is not a folder"},
      {"folder", "Is a directory"},
      {std::string(5000, 'a'), "the path is too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    Status written = WriteFileInFolder(Folder(), c.relative, "pwned", kMode0640);
    ASSERT_FALSE(written.has_value());
    const std::string& text = written.error().Text();
    // The message holds only the start of a very long path, so at most 256 characters are
    // compared; substr gives shorter paths whole.
    EXPECT_TRUE(text.starts_with("writing " + c.relative.substr(0, 256))) << text;
    EXPECT_NE(text.find(c.why), std::string::npos) << text;
  }
  // Checked once after all cases, since none of them may have changed anything, in the folder or
  // outside it.
  EXPECT_EQ(ReadBytes(Outside() / "sentinel"), "untouched");
  EXPECT_EQ(std::distance(fs::directory_iterator(Outside()), fs::directory_iterator()), 1);
  EXPECT_EQ(ReadBytes(Folder() / "file"), "a file");
  EXPECT_TRUE(fs::is_empty(Folder() / "folder"));
}

TEST_F(FilesTest, CopyFileCreatesOrTruncatesTheDestination) {
  const fs::path source = Outside() / "sentinel";
  const fs::path fresh = Folder() / "fresh";
  ASSERT_TRUE(copyFile(source, fresh).has_value());
  EXPECT_EQ(ReadBytes(fresh), "untouched");
  EXPECT_EQ(ModeOf(fresh), 0644U);  // 0666 under the umask

  const fs::path longer = Folder() / "longer";
  // At 34 characters against the source's 9, a copy that didn't truncate would leave 25 old ones
  // behind.
  std::ofstream(longer) << "a much longer text than the source";
  // 0600 differs from the 0644 a new file would get, so a file that was replaced rather than
  // rewritten would show.
  fs::permissions(longer, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(copyFile(source, longer).has_value());
  EXPECT_EQ(ReadBytes(longer), "untouched");
  EXPECT_EQ(ModeOf(longer), 0600U);  // an existing file keeps its mode
}

TEST_F(FilesTest, CopyFileFailsWithoutSourceOrParent) {
  const fs::path missing = Folder() / "missing";
  Status noSource = copyFile(missing, Folder() / "copy");
  ASSERT_FALSE(noSource.has_value());
  EXPECT_EQ(noSource.error().Text(), "open " + missing.string() + ": No such file or directory");
  // A missing source must be noticed before the destination is created, or an empty copy would
  // remain.
  EXPECT_FALSE(fs::exists(Folder() / "copy"));

  // Unlike WriteFileInFolder, copyFile makes no parent folders; it fails and leaves the path as it
  // was.
  Status noParent = copyFile(Outside() / "sentinel", Folder() / "no/such/folder/copy");
  ASSERT_FALSE(noParent.has_value());
  EXPECT_FALSE(fs::exists(Folder() / "no"));
}

// A template's files go through the same checked writes as unpacked archives.
TEST(FilesOnAFullDisk, AFileThatDoesNotFitLeavesNothingBehind) {
  const TempFolder temp;
  const velm::testing::SmallDisk disk(temp.Path() / "disk");
  if (!disk.Mounted()) {
    GTEST_SKIP() << disk.WhyNot();
  }
  Status written =
      WriteFileInFolder(disk.Path(), "src/big.bin", std::string(velm::testing::kMoreThanTheSmallDisk, 'x'),
                        fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().Text(), "writing src/big.bin: write: No space left on device");
  // is_empty throws if src is missing, so this also shows that the folder made for the file stays
  // after the failure.
  EXPECT_TRUE(fs::is_empty(disk.Path() / "src")) << "neither the file nor its temporary";
}

}  // namespace
}  // namespace velm::archives
