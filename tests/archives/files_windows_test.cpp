// Writing files inside a folder on Windows: the bytes exactly as given, the
// read-only attribute as all that is left of a mode, and no way out of the
// folder through a name Windows reads otherwise or a link in the way.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archives/files.hpp"
#include "support/windows_links.hpp"
#include "support/windows_scoped.hpp"

namespace velm::archives {
namespace {

namespace fs = std::filesystem;
using velm::testing::LinkTo;
using velm::testing::MakeLink;
using velm::testing::TempFolder;

// Binary mode matters here: a Windows text stream would turn \r\n into \n and stop at \x1a, hiding
// the very differences these tests look for. A file that cannot be opened reads as an empty
// string, so comparing with any non-empty text also proves the file exists.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool IsReadOnly(const fs::path& path) {
  // A failed call returns INVALID_FILE_ATTRIBUTES, which has all bits set and would pass for
  // read-only below, so the failure is recorded on its own.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES) << path;
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// Lists one level only, in whatever order the system gives; a caller expecting several names would
// have to sort them first.
std::vector<fs::path> Contents(const fs::path& folder) {
  std::vector<fs::path> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename());
  }
  return names;
}

// The three writes go to one path and build on each other: the first has to create a/b, the second
// replaces a writable file, the third a read-only one.
TEST(WriteFileInFolderOnWindows, WritesTheBytesAsGivenAndKeepsOnlyTheWantOfWriteBits) {
  const TempFolder temp;
  const fs::path file = temp.Path() / "a" / "b" / "c.txt";
  ASSERT_TRUE(WriteFileInFolder(temp.Path(), "a/b/c.txt", "one\ntwo\r\n\x1a", fs::perms(0644)));
  EXPECT_EQ(ReadBytes(file), "one\ntwo\r\n\x1a");
  EXPECT_FALSE(IsReadOnly(file));

  // 0444 holds no write bit, so the attribute has to appear; 0644 before and 0600 after both let
  // the owner write, so it has to be absent.
  ASSERT_TRUE(WriteFileInFolder(temp.Path(), "a/b/c.txt", "read-only", fs::perms(0444)));
  EXPECT_EQ(ReadBytes(file), "read-only");
  EXPECT_TRUE(IsReadOnly(file));

  // A read-only file is replaced too, as rename replaces it on POSIX.
  const Status replaced = WriteFileInFolder(temp.Path(), "a/./b/../b/c.txt", "again", fs::perms(0600));
  // The path walks a, b, back to a, then b again, so it names the same a/b/c.txt: dots that stay
  // inside the folder are accepted.
  ASSERT_TRUE(replaced.has_value()) << replaced.error().Text();
  EXPECT_EQ(ReadBytes(file), "again");
  EXPECT_FALSE(IsReadOnly(file));
  // A single name left in the folder shows that three writes leave no temporary file beside the
  // target.
  EXPECT_EQ(Contents(file.parent_path()), std::vector<fs::path>{"c.txt"});
}

TEST(WriteFileInFolderOnWindows, NamesKeepEveryCharacter) {
  const TempFolder temp;
  ASSERT_TRUE(WriteFileInFolder(temp.Path(),
                                "d\xc3\xa9j\xc3\xa0/\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab", "text",
                                fs::perms(0644)));
  // The file is looked up by its UTF-16 name, so UTF-8 bytes taken for the ANSI code page would
  // end up under another name and read as empty here.
  EXPECT_EQ(ReadBytes(temp.Path() / L"d\u00e9j\u00e0" / L"\u30d5\u30a1\u30a4\u30eb"), "text");
}

TEST(WriteFileInFolderOnWindows, RefusesWhatWindowsReadsAsAWayOut) {
  const TempFolder temp;
  // The target folder sits one level below the temporary one, so that a path climbing out by one
  // step lands where the test can see it.
  const fs::path folder = temp.Path() / "folder";
  fs::create_directories(folder / "sub");
  std::ofstream(folder / "file") << "there";
  struct Case {
    const char* relative;
    const char* why;
  };
  // Windows reads C:x relative to the drive's current folder, \x from the root of the current
  // drive, and file:stream as a second stream of file. In sub/../../x the depth goes 1, 0, -1,
  // which is outside.
  for (const Case& c : {
           Case{"/x", "the path is absolute"},
           Case{"C:/x", "the path holds a character the system reserves"},
           Case{"C:x", "the path holds a character the system reserves"},
           Case{"sub\\..\\..\\x", "the path holds a character the system reserves"},
           Case{"\\x", "the path holds a character the system reserves"},
           Case{"file:stream", "the path holds a character the system reserves"},
           Case{"sub/../../x", "the path leads outside the folder"},
           Case{"file/x", "file is not a folder"},
       }) {
    SCOPED_TRACE(c.relative);
    const Status written = WriteFileInFolder(folder, c.relative, "x", fs::perms(0644));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().Text(), std::string("writing ") + c.relative + ": " + c.why);
  }
  // An x written by a path that climbed out would show up here as a second name.
  EXPECT_EQ(Contents(temp.Path()), std::vector<fs::path>{"folder"});
  EXPECT_EQ(ReadBytes(folder / "file"), "there");
  EXPECT_TRUE(fs::is_empty(folder / "sub"));
}

TEST(WriteFileInFolderOnWindows, RefusesAFolderLinkOnTheWay) {
  const TempFolder temp;
  const fs::path folder = temp.Path() / "folder";
  const fs::path outside = temp.Path() / "outside";
  fs::create_directories(folder / "sub");
  fs::create_directories(outside);
  // Windows lets an ordinary account make symbolic links only in some set-ups, so a refusal skips
  // the test instead of failing it.
  if (!MakeLink(folder / "sub" / "link", outside, LinkTo::Folder)) {
    GTEST_SKIP() << "the system makes no folder link here";
  }
  const Status written = WriteFileInFolder(folder, "sub/link/x", "x", fs::perms(0644));
  ASSERT_FALSE(written.has_value());
  // The message names the path only as far as the link, relative to the folder and with forward
  // slashes.
  EXPECT_EQ(written.error().Text(), "writing sub/link/x: the path passes through the symbolic link sub/link");
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST(WriteFileInFolderOnWindows, ReplacesALinkRatherThanWritingThroughIt) {
  const TempFolder temp;
  const fs::path outside = temp.Path() / "outside.txt";
  std::ofstream(outside) << "outside";
  fs::create_directories(temp.Path() / "folder");
  if (!MakeLink(temp.Path() / "folder" / "f.txt", outside, LinkTo::File)) {
    GTEST_SKIP() << "the system makes no file link here";
  }
  ASSERT_TRUE(WriteFileInFolder(temp.Path() / "folder", "f.txt", "inside", fs::perms(0644)));
  // Both reads are needed: writing through the link would make each of them give "inside".
  EXPECT_EQ(ReadBytes(temp.Path() / "folder" / "f.txt"), "inside");
  EXPECT_EQ(ReadBytes(outside), "outside");
}

TEST(CopyFileOnWindows, CopiesTheBytesAsTheyAre) {
  const TempFolder temp;
  // The length is given because the text holds a \0, at which the constructor without one would
  // stop after 12 bytes; 4+2+4+1+1+1+3 makes 16.
  const std::string bytes = std::string("line\r\nline\n\x1a\0end", 16);
  std::ofstream(temp.Path() / "from", std::ios::binary) << bytes;
  // The old target is longer than the source, so a copy that did not truncate it would leave 84
  // bytes of 'o' at the end.
  std::ofstream(temp.Path() / "to", std::ios::binary) << std::string(100, 'o');
  ASSERT_TRUE(copyFile(temp.Path() / "from", temp.Path() / "to"));
  EXPECT_EQ(ReadBytes(temp.Path() / "to"), bytes);
  EXPECT_FALSE(copyFile(temp.Path() / "missing", temp.Path() / "to2").has_value());
  // A source that cannot be read must not leave an empty target behind.
  EXPECT_FALSE(fs::exists(temp.Path() / "to2"));
}

}  // namespace
}  // namespace velm::archives
