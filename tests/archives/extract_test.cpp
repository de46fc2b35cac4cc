// Unpacking whole archives: what a normal archive gives, and every way a
// hostile one is stopped before it touches anything outside the folder.
#include "archives/extract.hpp"

#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_checks.hpp"
#include "support/small_disk.hpp"
#include "support/tar_builder.hpp"
#include "support/temp_folder.hpp"

namespace velm::archives {
namespace {

namespace fs = std::filesystem;
using velm::testing::TarBuilder;
using velm::testing::TempFolder;

using velm::testing::kMoreThanTheSmallDisk;
using velm::testing::ModeOf;
using velm::testing::ReadBytes;
using velm::testing::SmallDisk;

// A test folder with the target folder and, beside it, a folder "outside"
// holding a sentinel file that no archive may reach. Every test runs with
// names relative to a working folder of the extraction's own and with
// absolute names, as where the system refuses that.
class ExtractTest : public ::testing::TestWithParam<detail::WorkingFolder> {
 protected:
  // The outside folder gets a subfolder as well as the sentinel, so the snapshot covers a folder,
  // a file and their link counts.
  ExtractTest() {
    fs::create_directories(Outside() / "folder");
    std::ofstream(Outside() / "sentinel") << "untouched";
    fs::create_directories(Target());
  }

  [[nodiscard]] fs::path Target() const { return temp_.Path() / "target"; }
  [[nodiscard]] fs::path Outside() const { return temp_.Path() / "outside"; }

  // The snapshot is taken after the archive is written, so the new archive file doesn't count as a
  // change, and after whatever the test itself prepared. Each call replaces the previous snapshot.
  // Tests that need another archive name or destination call detail::ExtractArchive themselves.
  Status Extract(const TarBuilder& builder, const ExtractLimits& limits = {}) {
    const fs::path archive = builder.WriteTo(temp_.Path() / "archive.tar.gz");
    before_ = SnapshotOutsideTarget();
    return detail::ExtractArchive(archive, Target(), limits, GetParam());
  }

  // Compares with the state saved by the latest Extract, so it means something only after such a
  // call.
  void ExpectNothingOutsideChanged() const { EXPECT_EQ(SnapshotOutsideTarget(), before_); }

 private:
  // Every path of the test folder but the target and what it holds, with its
  // type, mode, link count and, outside, its contents or link target.
  [[nodiscard]] std::map<std::string, std::string> SnapshotOutsideTarget() const {
    std::map<std::string, std::string> snapshot;
    for (auto it = fs::recursive_directory_iterator(temp_.Path()); it != fs::recursive_directory_iterator();
         ++it) {
      const fs::path& path = it->path();
      // The target is expected to change, so it is left out. Without switching off the recursion
      // the iterator would still go down into it after the continue.
      if (path == Target()) {
        it.disable_recursion_pending();
        continue;
      }
      // lstat describes a link itself. With stat, a link would show the type and mode of whatever
      // it points to, and swapping a file for a link to an equal file could go unnoticed.
      struct stat status {};
      ::lstat(path.c_str(), &status);
      // The link count gives away a hard link made from inside the target to the sentinel: its
      // contents would stay the same, but its count would go from 1 to 2.
      std::string description = std::to_string(status.st_mode) + "/" + std::to_string(status.st_nlink) + "/";
      // Files directly in the test folder, such as the archive itself, are described without their
      // contents; files further down are read in full.
      if (S_ISREG(status.st_mode) && path.parent_path() != temp_.Path()) {
        description += ReadBytes(path);
      } else if (S_ISLNK(status.st_mode)) {
        description += fs::read_symlink(path).string();
      }
      snapshot[path.string()] = description;
    }
    return snapshot;
  }

  TempFolder temp_;
  std::map<std::string, std::string> before_;
};

TEST_P(ExtractTest, UnpacksFoldersFilesModesAndLinks) {
  // No entry names a/b/c, so that folder has to be made for deep.txt. The two kinds of link read
  // their targets differently: a symlink's starts at the link's own folder, so a/link with
  // b/c/deep.txt means a/b/c/deep.txt, while a hard link's target is a path from the top of the
  // archive. The link a/b/up climbs two levels, which ends exactly at the target folder and so is
  // still inside.
  const TarBuilder archive = TarBuilder()
                                 .Folder("./")
                                 .Folder("a", 0700)
                                 .Folder("a/b", 0750)
                                 .File("a/b/c/deep.txt", "deep", 0640)
                                 .File("read-only.txt", "ro", 0444)
                                 .File("./run.sh", "#!/bin/sh\n", 0755)
                                 .Symlink("a/link", "b/c/deep.txt")
                                 .Symlink("a/b/up", "../../read-only.txt")
                                 .HardLink("a/hard", "a/b/c/deep.txt");
  Status extracted = Extract(archive);
  ASSERT_TRUE(extracted.has_value()) << extracted.error().Text();

  EXPECT_EQ(ReadBytes(Target() / "a/b/c/deep.txt"), "deep");
  EXPECT_EQ(ModeOf(Target() / "a"), 0700U);
  EXPECT_EQ(ModeOf(Target() / "a/b"), 0750U);
  EXPECT_EQ(ModeOf(Target() / "a/b/c/deep.txt"), 0640U);
  EXPECT_EQ(ModeOf(Target() / "read-only.txt"), 0444U);
  EXPECT_EQ(ModeOf(Target() / "run.sh"), 0755U);
  // The entry's time is a Unix time, converted to the file system's clock because the two clocks
  // may count from different epochs.
  EXPECT_EQ(
      fs::last_write_time(Target() / "run.sh"),
      fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(velm::testing::kEntryTime)));
  EXPECT_EQ(fs::read_symlink(Target() / "a/link"), "b/c/deep.txt");
  EXPECT_EQ(ReadBytes(Target() / "a/link"), "deep");
  EXPECT_EQ(ReadBytes(Target() / "a/b/up"), "ro");
  // True only if both names lead to the same file on disk; a copy with equal contents would fail
  // here.
  EXPECT_TRUE(fs::equivalent(Target() / "a/hard", Target() / "a/b/c/deep.txt"));
  ExpectNothingOutsideChanged();
}

TEST_P(ExtractTest, ReplacesExistingFilesWithoutWritingThroughThem) {
  // The old text is longer than the new one, so a file overwritten in place without being
  // truncated would keep a tail. The other two names both reach the sentinel, one as a symlink and
  // one as a hard link, so writing into what is there would change the file outside.
  std::ofstream(Target() / "plain.txt") << "old and longer";
  fs::create_symlink("../outside/sentinel", Target() / "was-a-link");
  fs::create_hard_link(Outside() / "sentinel", Target() / "was-a-hard-link");
  const TarBuilder archive =
      TarBuilder().File("plain.txt", "new").File("was-a-link", "new").File("was-a-hard-link", "new", 0600);
  Status extracted = Extract(archive);
  ASSERT_TRUE(extracted.has_value()) << extracted.error().Text();
  for (const char* name : {"plain.txt", "was-a-link", "was-a-hard-link"}) {
    // symlink_status looks at the name itself. Plain is_regular_file would follow a link left in
    // place and pass.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Target() / name))) << name;
    EXPECT_EQ(ReadBytes(Target() / name), "new") << name;
  }
  EXPECT_EQ(ModeOf(Target() / "was-a-hard-link"), 0600U);
  EXPECT_EQ(ReadBytes(Outside() / "sentinel"), "untouched");
}

TEST_P(ExtractTest, CreatesAMissingFolderWithItsParents) {
  // The archive lies in the target and is unpacked three folders below it, none of which exist
  // yet. The .tgz ending is exercised here too.
  const fs::path archive = TarBuilder().File("electron", "binary", 0755).WriteTo(Target() / "e.tgz");
  const fs::path dist = Target() / "node_modules/electron/dist";
  Status extracted = detail::ExtractArchive(archive, dist, {}, GetParam());
  ASSERT_TRUE(extracted.has_value()) << extracted.error().Text();
  EXPECT_EQ(ReadBytes(dist / "electron"), "binary");
}

TEST_P(ExtractTest, DropsSetIdAndStickyBits) {
  // Only the top octal digit is lost and the permission digits stay: 04755 becomes 0755, and 01777
  // becomes 0777.
  const TarBuilder archive = TarBuilder()
                                 .File("suid", "x", 04755)
                                 .File("sgid", "x", 02750)
                                 .Folder("shared", 01777)
                                 .Folder("setgid", 02775);
  Status extracted = Extract(archive);
  ASSERT_TRUE(extracted.has_value()) << extracted.error().Text();
  EXPECT_EQ(ModeOf(Target() / "suid"), 0755U);
  EXPECT_EQ(ModeOf(Target() / "sgid"), 0750U);
  EXPECT_EQ(ModeOf(Target() / "shared"), 0777U);
  EXPECT_EQ(ModeOf(Target() / "setgid"), 0775U);
}

TEST_P(ExtractTest, RefusesFileNamesThatLeaveTheFolder) {
  // The absolute name is that of the real sentinel, so a write that got through would show in the
  // snapshot.
  const std::string absolute = (Outside() / "sentinel").string();
  struct Case {
    std::string name;
    std::string why;
  };
  // In the second name a/.. cancels out and the remaining .. climbs above the target, so a check
  // of the first component alone would let it pass.
  for (const Case& c : {Case{"../sentinel", "the path leads outside the folder"},
                        Case{"a/../../outside/sentinel", "the path leads outside the folder"},
                        Case{absolute, "the path is absolute"}}) {
    SCOPED_TRACE(c.name);
    Status extracted = Extract(TarBuilder().File(c.name, "pwned"));
    ASSERT_FALSE(extracted.has_value());
    EXPECT_EQ(extracted.error().Text(), "extracting " + c.name + ": " + c.why);
    ExpectNothingOutsideChanged();
  }
}

// A hostile archive, what is on disk before it comes, the entry it is stopped
// at, and a piece of the reason given.
struct Hostile {
  // prepare gets the freshly emptied target before the archive is unpacked. entry must match the
  // name at the start of the error exactly, whereas why may be any part of its text.
  const char* title;
  TarBuilder archive;
  std::function<void(const fs::path& target)> prepare;
  std::string entry;
  std::string why;
};

TEST_P(ExtractTest, RefusesLinksAndSpecialFiles) {
  const auto nothing = [](const fs::path&) {};
  // The link lies in the target, so its relative text leads to the outside folder beside it.
  const auto linkToOutside = [](const fs::path& target) {
    fs::create_symlink("../outside", target / "link");
  };
  const auto emptyFolder = [](const fs::path& target) { fs::create_directory(target / "folder"); };
  const std::string outsideFile = (Outside() / "sentinel").string();
  // The link back up shows why cleaning the text of a link target isn't enough. sub/up points to
  // .., which is the target folder itself and allowed. As text, sub/up/.. shortens to sub, but the
  // system follows sub/up to the target folder first and then goes one up, out of it. Writing
  // through a link is refused even when it stays inside, as with inner, which points to sub. A
  // link may not replace a folder either, whether the archive or the disk brought it.
  const std::vector<Hostile> cases = {
      {"write through a link on disk", TarBuilder().File("link/sentinel", "pwned"), linkToOutside,
       "link/sentinel", "symlink"},
      {"write through an archived link",
       TarBuilder().Folder("sub").Symlink("inner", "sub").File("inner/x", "x"), nothing, "inner/x",
       "symlink"},
      {"link made through a link on disk", TarBuilder().Symlink("link/new", "sentinel"), linkToOutside,
       "link/new", "can lead outside"},
      {"hard link made through a link on disk", TarBuilder().File("a", "a").HardLink("link/hard", "a"),
       linkToOutside, "link/hard", "symlink"},
      {"hard link to an archived link",
       TarBuilder().File("a", "a").Symlink("inner", "a").HardLink("hard", "inner"), nothing, "hard",
       "is not a file inside"},
      {"link climbing out", TarBuilder().Symlink("link", "../outside"), nothing, "link",
       "the link target ../outside can lead outside the folder"},
      {"link climbing out from below", TarBuilder().Symlink("a/b/link", "../../../outside/sentinel"), nothing,
       "a/b/link", "can lead outside"},
      {"absolute link", TarBuilder().Symlink("link", outsideFile), nothing, "link", "can lead outside"},
      {"link through a link back up", TarBuilder().Symlink("sub/up", "..").Symlink("escape", "sub/up/.."),
       nothing, "escape", "can lead outside"},
      {"link through a link on disk", TarBuilder().Symlink("x", "link/sentinel"), linkToOutside, "x",
       "can lead outside"},
      {"link replacing an archived folder",
       TarBuilder().Folder("folder").File("folder/keep", "k").Symlink("folder", "."), nothing, "folder",
       "a link would replace the folder there"},
      {"link replacing a folder on disk", TarBuilder().Symlink("folder", "."), emptyFolder, "folder",
       "a link would replace the folder there"},
      {"hard link climbing out", TarBuilder().HardLink("hard", "../outside/sentinel"), nothing, "hard",
       "the hard link target ../outside/sentinel is not a file inside the folder"},
      {"absolute hard link", TarBuilder().HardLink("hard", outsideFile), nothing, "hard",
       "is not a file inside"},
      {"hard link through a link on disk", TarBuilder().HardLink("hard", "link/sentinel"), linkToOutside,
       "hard", "is not a file inside"},
      {"hard link to a folder", TarBuilder().HardLink("hard", "folder"), emptyFolder, "hard",
       "is not a file inside"},
      {"character device", TarBuilder().Special("dev", AE_IFCHR), nothing, "dev",
       "device files are not unpacked"},
      {"block device", TarBuilder().Special("dev", AE_IFBLK), nothing, "dev",
       "device files are not unpacked"},
      {"FIFO", TarBuilder().Special("pipe", AE_IFIFO), nothing, "pipe", "FIFOs are not unpacked"},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.title);
    // Each case starts from an empty target, since entries unpacked before the refused one, such
    // as the file a, stay behind. The order matters: prepare needs the folder to exist, and
    // Extract takes its snapshot after that.
    fs::remove_all(Target());
    fs::create_directory(Target());
    c.prepare(Target());
    Status extracted = Extract(c.archive);
    ASSERT_FALSE(extracted.has_value());
    const std::string& text = extracted.error().Text();
    EXPECT_TRUE(text.starts_with("extracting " + c.entry + ": ")) << text;
    EXPECT_NE(text.find(c.why), std::string::npos) << text;
    ExpectNothingOutsideChanged();
  }
  // The target still holds what the last case left, and that case is the FIFO. symlink_status
  // examines the name without opening it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Target() / "pipe")));
}

TEST_P(ExtractTest, RefusesNamesTooLongForTheSystem) {
  // The loop adds seven characters at a time and stops at 5005, so the whole name has 5009, more
  // than the 4096 bytes Linux allows for a path. No single component is too long; only the sum is.
  const std::string deep = [] {
    std::string name;
    while (name.size() < 5000) {
      name += "folder/";
    }
    return name + "file";
  }();
  // The second archive has a short entry name and an overlong link target, so both strings need
  // the length check.
  for (const TarBuilder& archive :
       {TarBuilder().File(deep, "x"), TarBuilder().Symlink("link", std::string(5000, 'a'))}) {
    Status extracted = Extract(archive);
    ASSERT_FALSE(extracted.has_value());
    EXPECT_NE(extracted.error().Text().find("too long"), std::string::npos) << extracted.error().Text();
    EXPECT_LE(extracted.error().Text().size(), 400U);  // the name in the message is cut short
  }
  // The overlong name has to be refused before its first folder is made, not once the system gives
  // up half-way down.
  EXPECT_FALSE(fs::exists(Target() / "folder"));
}

TEST_P(ExtractTest, StopsAtTheLimits) {
  // The first file brings the total to 5 bytes, within the limit of 10; the second would bring it
  // to 11, so the error names b.
  Status tooBig = Extract(TarBuilder().File("a", "12345").File("b", "678901"), {.maxBytes = 10});
  ASSERT_FALSE(tooBig.has_value());
  EXPECT_EQ(tooBig.error().Text(), "extracting b: the archive unpacks to more than 10 bytes");
  // Has to be checked before the next extraction, which unpacks a file b into the same target.
  EXPECT_FALSE(fs::exists(Target() / "b"));

  // Empty files add no bytes, so only the number of entries can stop this one. Two are allowed and
  // the third is refused.
  Status tooMany = Extract(TarBuilder().File("a", "").File("b", "").File("c", ""), {.maxEntries = 2});
  ASSERT_FALSE(tooMany.has_value());
  EXPECT_EQ(tooMany.error().Text(), "extracting c: the archive holds more than 2 entries");
}

TEST_P(ExtractTest, ChecksTheFileNameBeforeTouchingTheFolder) {
  // The contents are a valid gzip-compressed tar; only the ending is wrong. That shows the
  // decision rests on the name, and that it is made before the destination folder is created.
  const fs::path archive = TarBuilder().File("a", "a").WriteTo(Outside() / "archive.zip");
  Status extracted = detail::ExtractArchive(archive, Target() / "new", {}, GetParam());
  ASSERT_FALSE(extracted.has_value());
  EXPECT_EQ(extracted.error().Text(), "format unrecognized by filename: " + archive.string());
  EXPECT_FALSE(fs::exists(Target() / "new"));
}

TEST_P(ExtractTest, LeavesTheProcesssWorkingFolderAlone) {
  // The working folder belongs to the whole process, so a change made during the extraction would
  // alter the meaning of relative paths elsewhere.
  const fs::path before = fs::current_path();
  ASSERT_TRUE(Extract(TarBuilder().File("a", "a")).has_value());
  EXPECT_EQ(fs::current_path(), before);
  EXPECT_EQ(ReadBytes(Target() / "a"), "a");
}

// A disk that fills up half-way through an entry: the extraction fails on
// that file, which is not left behind with zeros where its bytes should be.
class FullDiskTest : public ::testing::TestWithParam<detail::WorkingFolder> {
 protected:
  // A skip in SetUp also keeps the test body from running, so the tests can rely on the disk being
  // there.
  void SetUp() override {
    if (!disk_.Mounted()) {
      GTEST_SKIP() << disk_.WhyNot();
    }
  }

  // The three entries surround the failure: one that fits, one larger than the disk, and one that
  // must not be reached. The archive itself is written to the test folder rather than the small
  // disk, where it would take up room.
  Status Extract(const fs::path& folder) {
    const fs::path archive = TarBuilder()
                                 .File("small.txt", "fits")
                                 .File("runtime/big.bin", std::string(kMoreThanTheSmallDisk, '\0'))
                                 .File("after.txt", "never reached")
                                 .WriteTo(temp_.Path() / "archive.tar.gz");
    return detail::ExtractArchive(archive, folder, {}, GetParam());
  }

  // The ASSERT returns from this helper only, so the caller goes on to its own checks even when it
  // fails.
  static void ExpectFullDiskError(const Status& extracted) {
    ASSERT_FALSE(extracted.has_value());
    EXPECT_EQ(extracted.error().Text(), "extracting runtime/big.bin: write: No space left on device");
  }

  // Must be declared before disk_, whose path is built from it. Destruction runs the other way
  // round, so the disk goes first and the folder that holds it afterwards.
  TempFolder temp_;
  SmallDisk disk_{temp_.Path() / "disk"};
};

TEST_P(FullDiskTest, AFolderTheExtractionMadeIsGoneWithItsParents) {
  // Neither electron nor dist existed before, so both must be removed, along with small.txt, which
  // had been unpacked in full.
  ExpectFullDiskError(Extract(disk_.Path() / "electron/dist"));
  EXPECT_TRUE(fs::is_empty(disk_.Path()));
}

TEST_P(FullDiskTest, IntoAFolderThatWasThereOnlyThePartialFileGoes) {
  // This file makes the destination one that holds something of its own, which a clean-up after
  // the failure may not remove.
  std::ofstream(disk_.Path() / "mine.txt") << "kept";

  ExpectFullDiskError(Extract(disk_.Path()));

  EXPECT_EQ(ReadBytes(disk_.Path() / "mine.txt"), "kept");
  // Entries finished before the failure stay when the folder was already there, unlike in the test
  // above.
  EXPECT_EQ(ReadBytes(disk_.Path() / "small.txt"), "fits");
  EXPECT_FALSE(fs::exists(disk_.Path() / "runtime/big.bin"));
  EXPECT_FALSE(fs::exists(disk_.Path() / "after.txt"));
}

// TEST_P bodies run only through an instantiation; this one runs each of them once per kind of
// working folder.
INSTANTIATE_TEST_SUITE_P(WorkingFolders, FullDiskTest,
                         ::testing::Values(detail::WorkingFolder::Own, detail::WorkingFolder::Shared),
                         [](const ::testing::TestParamInfo<detail::WorkingFolder>& param) {
                           // GoogleTest needs these names to be unique and made of letters, digits
                           // or underscores; without this function the tests would be numbered.
                           return param.param == detail::WorkingFolder::Own ? "OwnWorkingFolder"
                                                                            : "AbsoluteNames";
                         });

INSTANTIATE_TEST_SUITE_P(WorkingFolders, ExtractTest,
                         ::testing::Values(detail::WorkingFolder::Own, detail::WorkingFolder::Shared),
                         [](const ::testing::TestParamInfo<detail::WorkingFolder>& param) {
                           return param.param == detail::WorkingFolder::Own ? "OwnWorkingFolder"
                                                                            : "AbsoluteNames";
                         });

}  // namespace
}  // namespace velm::archives
