// Unpacking on Windows: bytes and names as the archive has them, the
// read-only attribute for a file without write bits, and nothing outside the
// folder reached through a name Windows reads otherwise or a link in the way.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archives/extract.hpp"
#include "support/tar_builder.hpp"
#include "support/windows_links.hpp"
#include "support/windows_scoped.hpp"

namespace velm::archives {
namespace {

namespace fs = std::filesystem;
using velm::testing::LinkTo;
using velm::testing::MakeLink;
using velm::testing::TarBuilder;
using velm::testing::TempFolder;

// Binary mode matters on Windows: text mode would turn CR LF into LF and take the byte 0x1A for
// the end of the file. A file that can't be opened reads as empty.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

DWORD AttributesOf(const fs::path& path) {
  // The failure value has all bits set, the read-only one included, so without the check below a
  // missing file would pass as read-only.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES) << path;
  return attributes;
}

constexpr std::size_t kBlock = 512;

// One tar header block: `name`, `type` and `size`, the rest zeros but for
// the fields a reader checks.
std::string HeaderBlock(const std::string& name, char type, std::size_t size) {
  // put overwrites bytes in place, so the block keeps its size as long as each field fits. The
  // zeros already there end the shorter fields.
  std::string block(kBlock, '\0');
  const auto put = [&](std::size_t at, const std::string& field) { block.replace(at, field.size(), field); };
  put(0, name);
  put(100, "0000644");
  put(108, "0000000");
  put(116, "0000000");
  // Numbers in a tar header are octal text. Eleven digits leave the last byte of the twelve-byte
  // field zero; a size of 8 is written as 00000000010.
  put(124, fmt::format("{:011o}", size));
  put(136, fmt::format("{:011o}", velm::testing::kEntryTime));
  // The checksum is defined as if its own field held eight spaces, so they must be in place before
  // the sum is taken.
  put(148, "        ");
  block[156] = type;
  // The literal is split because \000 would be read as a single octal escape, and the length is
  // given because a plain C string would end at the zero byte.
  put(257, std::string("ustar\0"
                       "00",
                       8));
  unsigned sum = 0;
  for (const char byte : block) {
    // char may be signed, and bytes above 0x7F in a name would then be subtracted from the sum.
    sum += static_cast<unsigned char>(byte);
  }
  // Six octal digits and a zero byte replace seven of the eight spaces; the last space stays, as
  // the format has it.
  put(148, fmt::format("{:06o}", sum) + std::string(1, '\0'));
  return block;
}

std::string Padded(std::string data) {
  // Rounds up to whole blocks: 513 bytes grow to 1024, while 512 and 0 stay as they are.
  data.resize((data.size() + kBlock - 1) / kBlock * kBlock, '\0');
  return data;
}

// A gzip-compressed tar of one file whose PAX header gives its name in UTF-8,
// as tar writers on Linux do. libarchive's writer on Windows cannot make one
// here: it also wants the name in the code page, which cannot spell it all.
std::string ArchiveOfFileNamed(const std::string& name, const std::string& contents) {
  std::string record = " path=" + name + "\n";
  std::string length = std::to_string(record.size());
  length = std::to_string(record.size() + length.size());  // the length counts its own digits
  record = length + record;
  // The x block holds attributes for the entry that follows it, so the path in the record replaces
  // the placeholder name entry. Two blocks of zeros mark the end of the tar.
  const std::string tar = HeaderBlock("PaxHeaders/entry", 'x', record.size()) + Padded(record) +
                          HeaderBlock("entry", '0', contents.size()) + Padded(contents) +
                          std::string(2 * kBlock, '\0');
  return velm::testing::Gzip(tar);
}

class ExtractOnWindowsTest : public ::testing::TestWithParam<detail::WorkingFolder> {
 protected:
  ExtractOnWindowsTest() {
    fs::create_directories(Target());
    fs::create_directories(Outside());
  }

  [[nodiscard]] fs::path Target() const { return temp_.Path() / "target"; }
  [[nodiscard]] fs::path Outside() const { return temp_.Path() / "outside"; }

  // Takes finished bytes rather than a TarBuilder, so that the tar built by hand above goes the
  // same way. They are written in binary mode, as translated line ends would corrupt the gzip
  // data.
  Status Extract(const std::string& tarGz) {
    const fs::path archive = temp_.Path() / "archive.tar.gz";
    std::ofstream(archive, std::ios::binary) << tarGz;
    return detail::ExtractArchive(archive, Target(), {}, GetParam());
  }

 private:
  TempFolder temp_;
};

TEST_P(ExtractOnWindowsTest, UnpacksTheBytesAsTheArchiveHasThem) {
  // The line ends, the 0x1A and the zero byte are what text mode or C string handling would change
  // or cut off. The zero byte is also why the length is passed.
  const std::string bytes("one\ntwo\r\n\x1a\0three", 17);
  const Status extracted = Extract(TarBuilder()
                                       .Folder("a")
                                       .File("a/b/data.bin", bytes, 0644)
                                       .File("read-only.txt", "ro", 0444)
                                       .HardLink("a/hard", "a/b/data.bin")
                                       .TarGz());
  ASSERT_TRUE(extracted.has_value()) << extracted.error().Text();
  EXPECT_EQ(ReadBytes(Target() / "a" / "b" / "data.bin"), bytes);
  EXPECT_EQ(ReadBytes(Target() / "a" / "hard"), bytes);
  // 0644 has a write bit, so the attribute must be absent; 0444 has none, so read-only.txt must
  // carry it.
  EXPECT_EQ(AttributesOf(Target() / "a" / "b" / "data.bin") & FILE_ATTRIBUTE_READONLY, 0U);
  EXPECT_NE(AttributesOf(Target() / "read-only.txt") & FILE_ATTRIBUTE_READONLY, 0U);
  EXPECT_EQ(ReadBytes(Target() / "read-only.txt"), "ro");
}

TEST_P(ExtractOnWindowsTest, NamesKeepEveryCharacter) {
  const Status extracted = Extract(
      ArchiveOfFileNamed("d\xc3\xa9j\xc3\xa0/\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab.txt", "text"));
  ASSERT_TRUE(extracted.has_value()) << extracted.error().Text();
  EXPECT_EQ(ReadBytes(Target() / L"d\u00e9j\u00e0" / L"\u30d5\u30a1\u30a4\u30eb.txt"), "text");
}

TEST_P(ExtractOnWindowsTest, RefusesNamesThatLeadOutOnWindows) {
  struct Case {
    TarBuilder archive;
    std::string error;
  };
  // libarchive's Windows reader already turns "\\" in names into "/".
  const std::vector<Case> cases = {
      {TarBuilder().File("a\\..\\..\\evil", "x"),
       "extracting a/../../evil: the path leads outside the folder"},
      {TarBuilder().File("C:evil", "x"), "extracting C:evil: the path holds a character the system reserves"},
      {TarBuilder().File("file:stream", "x"),
       "extracting file:stream: the path holds a character the system reserves"},
      {TarBuilder().Symlink("up", "..\\outside"),
       "extracting up: the link target ../outside can lead outside the folder"},
      {TarBuilder().Symlink("drive", "C:\\Windows"),
       "extracting drive: the link target C:/Windows can lead outside the folder"},
      {TarBuilder().File("f", "x").HardLink("h", "..\\outside\\f"),
       "extracting h: the hard link target ../outside/f is not a file inside the folder"},
  };
  // All cases share one target, so the file f unpacked before the refused hard link is still there
  // afterwards.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const Status extracted = Extract(c.archive.TarGz());
    ASSERT_FALSE(extracted.has_value());
    EXPECT_EQ(extracted.error().Text(), c.error);
    EXPECT_TRUE(fs::is_empty(Outside()));
    EXPECT_FALSE(fs::exists(Target().parent_path().parent_path() / "evil"));
  }
}

TEST_P(ExtractOnWindowsTest, NeverWritesThroughAFolderLinkInTheFolder) {
  if (!MakeLink(Target() / "link", Outside(), LinkTo::Folder)) {
    GTEST_SKIP() << "the system makes no folder link here";
  }
  // The second name would also need a folder sub made behind the link, so the empty outside folder
  // rules out stray folders as well as files.
  for (const char* name : {"link/x", "link/sub/x"}) {
    SCOPED_TRACE(name);
    const Status extracted = Extract(TarBuilder().File(name, "x").TarGz());
    ASSERT_FALSE(extracted.has_value());
    EXPECT_EQ(extracted.error().Text(),
              std::string("extracting ") + name + ": the path passes through the symbolic link link");
    EXPECT_TRUE(fs::is_empty(Outside()));
  }
}

TEST_P(ExtractOnWindowsTest, ReplacesFilesThere) {
  // The first round leaves a read-only file, which Windows won't let a program overwrite or delete
  // until the attribute is cleared. The second round therefore has to get past it.
  for (const auto& [contents, mode] : {std::pair{"first", 0444U}, std::pair{"second", 0644U}}) {
    const Status extracted = Extract(TarBuilder().File("file", contents, mode).TarGz());
    ASSERT_TRUE(extracted.has_value()) << extracted.error().Text();
    EXPECT_EQ(ReadBytes(Target() / "file"), contents);
  }
}

TEST_P(ExtractOnWindowsTest, ReplacesAFileLinkRatherThanWritingThroughIt) {
  std::ofstream(Outside() / "sentinel") << "untouched";
  if (!MakeLink(Target() / "file", Outside() / "sentinel", LinkTo::File)) {
    GTEST_SKIP() << "the system makes no file link here";
  }
  // Opening the existing name for writing would follow the link and change the sentinel, so the
  // link itself has to give way to a new file.
  const Status extracted = Extract(TarBuilder().File("file", "inside").TarGz());
  ASSERT_TRUE(extracted.has_value()) << extracted.error().Text();
  EXPECT_EQ(ReadBytes(Target() / "file"), "inside");
  EXPECT_EQ(ReadBytes(Outside() / "sentinel"), "untouched");
}

INSTANTIATE_TEST_SUITE_P(WorkingFolders, ExtractOnWindowsTest,
                         ::testing::Values(detail::WorkingFolder::Own, detail::WorkingFolder::Shared));

}  // namespace
}  // namespace velm::archives
