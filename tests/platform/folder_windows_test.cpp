// A Folder on Windows: entries reached one name at a time, a link (a
// junction, or a Unix link under wine) never followed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/folder.hpp"
#include "support/windows_links.hpp"
#include "support/windows_scoped.hpp"

namespace velm::platform {
namespace {

namespace fs = std::filesystem;
using velm::testing::LinkTo;
using velm::testing::TempFolder;

// Makes the parent folders first, so a test can plant a deep file in one call. Binary mode keeps
// the text's bytes unchanged.
void Write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A success becomes an error with a text of its own, so a check on the error's kind or text fails
// without reading an error that is not there.
template <class T>
Error ErrorOf(const Result<T>& result) {
  return result ? Error("it succeeded") : result.error();
}

// inside_ holds a small tree and a link to a folder in outside_. The tests work through one Folder
// opened on inside_ and look at both trees by ordinary paths.
class WindowsHeldFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Write(outside_.Path() / "secret" / "key.txt", "outside");
    Write(inside_.Path() / "a" / "b" / "file.txt", "inside");
    ASSERT_TRUE(
        velm::testing::MakeLink(inside_.Path() / "to-folder", outside_.Path() / "secret", LinkTo::Folder));
    Result<Folder> opened = Folder::Open(inside_.Path());
    ASSERT_TRUE(opened) << opened.error().Text();
    folder_.emplace(std::move(*opened));
  }

  TempFolder outside_;
  TempFolder inside_;
  // Declared last and so destroyed first: the open folder is let go before the temporary folders
  // are destroyed.
  std::optional<Folder> folder_;
};

TEST_F(WindowsHeldFolderTest, ReachesFoldersAndFilesByNameAndSaysWhyNot) {
  const std::vector<std::string> path{"a", "b"};
  Result<Folder> b = folder_->Descend(path, Folder::Missing::Refuse);
  ASSERT_TRUE(b) << b.error().Text();
  EXPECT_EQ(b->ReadFile("file.txt", 100).value_or(""), "inside");
  EXPECT_EQ(b->KindOf("file.txt").value_or(std::nullopt), EntryKind::File);
  // The fallback is Other, since std::nullopt is the answer expected here and an error must not
  // look like it.
  EXPECT_EQ(b->KindOf("absent").value_or(EntryKind::Other), std::nullopt);

  EXPECT_TRUE(ErrorOf(folder_->Child("to-folder")).Is(LinkInTheWayError));
  EXPECT_EQ(folder_->KindOf("to-folder").value_or(std::nullopt), EntryKind::Link);
  const std::vector<std::string> through{"to-folder", "x"};
  // Missing::Make would create "x" if the link were followed, so this checks that the walk stops
  // at the link and makes nothing behind it. The error names the part of the path that stopped it.
  const Error refused = ErrorOf(folder_->Descend(through, Folder::Missing::Make));
  EXPECT_TRUE(refused.Is(LinkInTheWayError));
  EXPECT_EQ(refused.Text(), "to-folder: it is a symbolic link");
  EXPECT_FALSE(fs::exists(outside_.Path() / "secret" / "x"));
  EXPECT_TRUE(ErrorOf(b->Child("file.txt")).Is(NotAFolderError));
  EXPECT_TRUE(ErrorOf(folder_->Child("absent")).Is(NoSuchEntryError));
  // On Windows a backslash separates names and "C:x" is a path relative to a drive, so neither is
  // a single name in this folder.
  EXPECT_FALSE(folder_->Child("a\\b"));
  EXPECT_FALSE(folder_->Child("C:x"));
}

TEST_F(WindowsHeldFolderTest, RemovesALinkButNeverWhatItLeadsTo) {
  const Status removed = folder_->RemoveAll("to-folder");
  // Checked before the skip, because what the link leads to must survive on wine too, whether or
  // not the link itself was removed.
  EXPECT_TRUE(std::ifstream(outside_.Path() / "secret" / "key.txt").good());
  if (velm::testing::links_detail::UnderWine()) {
    GTEST_SKIP() << "wine removes no Unix link to a folder through Windows' calls";
  }
  ASSERT_TRUE(removed) << removed.error().Text();
  EXPECT_FALSE(fs::exists(fs::symlink_status(inside_.Path() / "to-folder")));
  EXPECT_TRUE(folder_->RemoveAll("nothing-there"));
}

TEST_F(WindowsHeldFolderTest, MovesAndRemovesFoldersOnceLetGo) {
  // Neither folder exists yet, so Descend makes both and returns the inner one, which then serves
  // as the destination of the move.
  Result<Folder> made = folder_->Descend(std::vector<std::string>{"backup", "blobs"}, Folder::Missing::Make);
  ASSERT_TRUE(made) << made.error().Text();
  const Status moved = folder_->MoveTo("a", *made, "kept");
  ASSERT_TRUE(moved) << moved.error().Text();
  EXPECT_TRUE(fs::exists(inside_.Path() / "backup" / "blobs" / "kept" / "b" / "file.txt"));
  EXPECT_FALSE(fs::exists(inside_.Path() / "a"));

  // Assigning a failure destroys the Folder that `made` held, so the test no longer keeps
  // backup/blobs open when RemoveAll takes the tree away.
  made = Fail("let go");
  const Status removed = folder_->RemoveAll("backup");
  ASSERT_TRUE(removed) << removed.error().Text();
  EXPECT_FALSE(fs::exists(inside_.Path() / "backup"));
}

}  // namespace
}  // namespace velm::platform
