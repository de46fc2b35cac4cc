// Reaching what lies in a folder one name at a time: a symbolic link is
// never followed, whether it stands where a folder, a file or a removal is
// aimed.
#include "platform/folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/files.hpp"
#include "scoped.hpp"
#include "support/tree_snapshot.hpp"

namespace velm::platform::testing {
namespace {

namespace fs = std::filesystem;
using velm::testing::SnapshotTree;

// The error of a step expected to fail; a success shows as an error of its own.
template <class T>
Error ErrorOf(const Result<T>& result) {
  return result ? Error("it succeeded") : result.error();
}

// What `name` is in `folder`; a failure to tell shows as Other.
std::optional<EntryKind> KindIn(const Folder& folder, const std::string& name) {
  // value_or steps in only for an error. A successful std::nullopt, which means there is no such
  // entry, passes through unchanged.
  return folder.KindOf(name).value_or(EntryKind::Other);
}

// Two separate trees, with three links leading from inside_ to outside_: one to a folder, one to a
// file and one to nothing. A step that follows a link therefore ends up outside, where the tests
// can notice it.
class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    outside_.Write("secret/key.txt", "outside\n");
    fs::create_symlink(outside_.Path() / "secret", inside_.Path() / "to-folder");
    fs::create_symlink(outside_.Path() / "secret/key.txt", inside_.Path() / "to-file");
    fs::create_symlink(outside_.Path() / "nowhere", inside_.Path() / "dangling");
  }

  // ASSERT macros return void and cannot be used in a function with a result, hence EXPECT.
  [[nodiscard]] Folder Inside() const {
    Result<Folder> folder = Folder::Open(inside_.Path());
    EXPECT_TRUE(folder) << folder.error().Text();
    return std::move(*folder);
  }

  TempFolder inside_;
  TempFolder outside_;
};

// Being a link comes before any other reason: "to-file" is not reported as something other than a
// folder, nor "dangling" as missing. MakeChild must not accept the link to a folder as a child
// that already exists.
TEST_F(FolderTest, ALinkIsNeitherOpenedNorReadWhereverItPoints) {
  const Folder inside = Inside();
  for (const char* link : {"to-folder", "to-file", "dangling"}) {
    SCOPED_TRACE(link);
    EXPECT_TRUE(ErrorOf(inside.Child(link)).Is(LinkInTheWayError));
    EXPECT_TRUE(ErrorOf(inside.MakeChild(link)).Is(LinkInTheWayError));
    EXPECT_TRUE(ErrorOf(inside.ReadFile(link, 1024)).Is(LinkInTheWayError));
    EXPECT_EQ(KindIn(inside, link), EntryKind::Link);
  }
}

TEST_F(FolderTest, WhatIsMissingOrOfAnotherKindIsSaidSo) {
  inside_.Write("file.txt", "text");
  const Folder inside = Inside();

  EXPECT_TRUE(ErrorOf(inside.Child("missing")).Is(NoSuchEntryError));
  EXPECT_TRUE(ErrorOf(inside.ReadFile("missing", 1024)).Is(NoSuchEntryError));
  EXPECT_EQ(KindIn(inside, "missing"), std::nullopt);
  EXPECT_TRUE(ErrorOf(inside.Child("file.txt")).Is(NotAFolderError));
  // The text is 4 bytes long, so a limit of 3 refuses it and the next line's limit of 4 just lets
  // it through.
  EXPECT_TRUE(ErrorOf(inside.ReadFile("file.txt", 3)).Is(FileTooLargeError));
  EXPECT_TRUE(inside.ReadFile("file.txt", 4) == "text");
  ASSERT_TRUE(inside.MakeChild("made"));
  EXPECT_EQ(KindIn(inside, "made"), EntryKind::Folder);
  EXPECT_TRUE(ErrorOf(inside.ReadFile("made", 1024)).Is(NotRegularFileError));
}

// Empty and dot names and anything with a slash are refused by every call, and MoveTo checks both
// the name it takes and the name it gives.
TEST_F(FolderTest, OnlyOneNameInTheFolderIsAccepted) {
  const Folder inside = Inside();
  for (const char* name : {"", ".", "..", "a/b", "/etc"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(inside.Child(name));
    EXPECT_FALSE(inside.MakeChild(name));
    EXPECT_FALSE(inside.KindOf(name));
    EXPECT_FALSE(inside.ReadFile(name, 1024));
    EXPECT_FALSE(inside.RemoveAll(name));
    EXPECT_FALSE(inside.MoveTo(name, inside, "x"));
    EXPECT_FALSE(inside.MoveTo("to-file", inside, name));
  }
  // The three entries are the links from SetUp: nothing was removed, moved to "x" or created by
  // the refused calls.
  EXPECT_EQ(SnapshotTree(inside_.Path()).size(), 3U);
}

// Links are placed at two depths of the tree and also removed directly. The snapshot taken
// beforehand shows that nothing behind them changed. Removing a name that does not exist counts as
// success.
TEST_F(FolderTest, RemovingAFolderRemovesTheLinksInItAndNothingTheyPointTo) {
  inside_.Write("tree/deep/file.txt", "x");
  fs::create_symlink(outside_.Path() / "secret", inside_.Path() / "tree/deep/link");
  fs::create_symlink(outside_.Path() / "secret/key.txt", inside_.Path() / "tree/file-link");
  const auto outside = SnapshotTree(outside_.Path());
  const Folder inside = Inside();

  ASSERT_TRUE(inside.RemoveAll("tree"));
  ASSERT_TRUE(inside.RemoveAll("to-folder"));
  ASSERT_TRUE(inside.RemoveAll("missing"));

  EXPECT_FALSE(fs::exists(fs::symlink_status(inside_.Path() / "tree")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(inside_.Path() / "to-folder")));
  EXPECT_EQ(SnapshotTree(outside_.Path()), outside);
}

TEST_F(FolderTest, AMoveAcrossFileSystemsKeepsBytesModesAndLinks) {
  // Passing an error code keeps is_directory from throwing where /dev/shm does not exist.
  std::error_code missing;
  if (!fs::is_directory("/dev/shm", missing)) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  // TMPDIR must be set before `other` is made, so that it lands in /dev/shm. inside_ was created
  // earlier, with the fixture, and stays in the usual temporary folder.
  const ScopedEnvironment shm({{"TMPDIR", std::string("/dev/shm")}});
  const TempFolder other;
  struct stat here {};
  struct stat there {};
  ASSERT_EQ(::stat(inside_.Path().c_str(), &here), 0);
  ASSERT_EQ(::stat(other.Path().c_str(), &there), 0);
  // On a single file system a plain rename would do, and the move would not have to carry over
  // bytes, modes and links.
  if (here.st_dev == there.st_dev) {
    GTEST_SKIP() << "/dev/shm is on the same file system as the temporary folder";
  }
  inside_.Write("tree/run.sh", "#!/bin/sh\n", fs::perms::owner_all);
  // The explicit length of 3 keeps the leading NUL in the data. The file is readable but not
  // writable by its owner, so the move has to fill its copy and still end with that mode.
  inside_.Write("tree/deep/data.bin", std::string("\0\1\2", 3), fs::perms::owner_read);
  // The target is relative, so the link must be carried over by its text; resolving it on the way
  // would change the snapshot.
  fs::create_symlink("../run.sh", inside_.Path() / "tree/deep/link");
  const auto tree = SnapshotTree(inside_.Path() / "tree");
  Result<Folder> destination = Folder::Open(other.Path());
  ASSERT_TRUE(destination);

  const Status moved = Inside().MoveTo("tree", *destination, "moved");

  ASSERT_TRUE(moved) << moved.error().Text();
  EXPECT_EQ(SnapshotTree(other.Path() / "moved"), tree);
  // A move across file systems has to remove the source as well; symlink_status also notices a
  // link left in its place.
  EXPECT_FALSE(fs::exists(fs::symlink_status(inside_.Path() / "tree")));
}

}  // namespace
}  // namespace velm::platform::testing
