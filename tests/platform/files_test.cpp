// Reading files anyone may have put in velm's way, and clearing the debris
// of killed writes.
#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "scoped.hpp"

namespace velm::platform::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the caller changes its permissions or opens it.
void WriteText(const fs::path& file, const std::string& content) {
  std::ofstream(file) << content;
}

// Moves the modification time back by `age`. Call it after the last write to `path`, since writing
// sets the time to now again.
void Age(const fs::path& path, std::chrono::hours age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// One entry planted in an otherwise empty folder, and whether the next write there is expected to
// remove it.
struct LeftoverCase {
  const char* name;
  const char* file;
  std::chrono::hours age;
  bool isFolder;
  bool removed;
};

// Each row that stays differs from a removable one in a single point: the leading dot, sixteen
// lower-case hex digits, the .tmp ending, the age, or being a file at all. With 25h removed and
// 23h kept, the age limit lies between the two.
const LeftoverCase kLeftovers[] = {
    {"OursOlderThanADay", ".cache.json.0123456789abcdef.tmp", 25h, false, true},
    {"OursOfADownload", ".velm-1.2.3.tgz.fedcba9876543210.tmp", 48h, false, true},
    {"OursStillFresh", ".cache.json.0123456789abcdef.tmp", 23h, false, false},
    {"NoLeadingDot", "cache.json.0123456789abcdef.tmp", 48h, false, false},
    {"FifteenDigits", ".cache.json.0123456789abcde.tmp", 48h, false, false},
    {"UpperCaseDigits", ".cache.json.0123456789ABCDEF.tmp", 48h, false, false},
    {"AnotherSuffix", ".cache.json.0123456789abcdef.part", 48h, false, false},
    {"AFolderByThatName", ".cache.json.0123456789abcdef.tmp", 48h, true, false},
};

class LeftoverTest : public ::testing::TestWithParam<LeftoverCase> {};

// The sweep is a side effect of ReplaceFile, so the test plants the entry first and then writes an
// unrelated file. Each case needs a folder of its own, because a folder is swept only on its first
// write.
TEST_P(LeftoverTest, TheFirstWriteInAFolderRemovesOnlyOurStaleTemporaries) {
  const TempFolder folder;
  const fs::path leftover = folder.Path() / GetParam().file;
  if (GetParam().isFolder) {
    fs::create_directory(leftover);
  } else {
    folder.Write(GetParam().file, "half a file");
  }
  // This comes after the entry is made, as creating or writing it would stamp it with the present
  // time and every case would look fresh.
  Age(leftover, GetParam().age);

  ASSERT_TRUE(ReplaceFile(folder.Path() / "cache.json", "{}", 0600, Durability::Unsynced));

  EXPECT_EQ(fs::exists(leftover), !GetParam().removed);
  EXPECT_TRUE(fs::exists(folder.Path() / "cache.json"));
}

// The row's name becomes the test's name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Files, LeftoverTest, ::testing::ValuesIn(kLeftovers),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The first write uses up the folder's sweep. The leftover planted afterwards fits both the name
// and the age for removal, so if it survives the second write, no second sweep took place.
TEST(LeftoverSweepTest, EachFolderIsSweptOncePerProcess) {
  const TempFolder folder;
  ASSERT_TRUE(ReplaceFile(folder.Path() / "a", "1", 0600, Durability::Unsynced));
  const fs::path later = folder.Write(".a.0123456789abcdef.tmp", "");
  Age(later, 48h);

  ASSERT_TRUE(ReplaceFile(folder.Path() / "a", "2", 0600, Durability::Unsynced));

  EXPECT_TRUE(fs::exists(later)) << "a write is not slowed by a folder listing every time";
}

// Which step turns the file down: NotRegular comes from Open, Untrusted from
// CheckNoOtherUserCanWrite and TooLarge from ReadAll. Readable passes all three.
enum class Expect { Readable, NotRegular, TooLarge, Untrusted };

// `make` gets a path where nothing exists yet, in a fresh folder. It is a plain function pointer,
// so the lambdas in the table cannot capture anything.
struct ReadCase {
  const char* name;
  void (*make)(const fs::path& file);
  Expect expect;
};

// A namespace constant, which lambdas can use without a capture. The oversized case writes kLimit
// + 1 = 17 bytes, one more than ReadAll is allowed to return.
constexpr std::size_t kLimit = 16;

const ReadCase kReads[] = {
    {"SmallFile", [](const fs::path& file) { WriteText(file, "ok"); }, Expect::Readable},
    {"Folder", [](const fs::path& file) { fs::create_directory(file); }, Expect::NotRegular},
    {"Fifo", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, Expect::NotRegular},
    {"LargerThanTheLimit", [](const fs::path& file) { WriteText(file, std::string(kLimit + 1, 'x')); },
     Expect::TooLarge},
    {"WritableByEveryone",
     [](const fs::path& file) {
       // The permission is added after the file exists, because the umask could strip it from a
       // mode given at creation.
       WriteText(file, "ok");
       fs::permissions(file, fs::perms::others_write, fs::perm_options::add);
     },
     Expect::Untrusted},
    {"FolderWritableByEveryone",
     [](const fs::path& file) {
       // The file's own mode stays as it was. Whoever can write to the folder can put another file
       // in its place, so the folder alone must make it untrusted.
       WriteText(file, "ok");
       fs::permissions(file.parent_path(), fs::perms::others_write, fs::perm_options::add);
     },
     Expect::Untrusted},
};

class RegularFileTest : public ::testing::TestWithParam<ReadCase> {};

// Only NotRegular ends early, as there is no open file to go on with. The other cases run both
// later steps, which shows them to be independent: an untrusted file can still be read, and one
// that is too large still counts as trusted.
TEST_P(RegularFileTest, OpensOnlyARegularFileOfBoundedSizeThatOnlyItsOwnerWrites) {
  const TempFolder folder;
  const fs::path file = folder.Path() / "config.yaml";
  GetParam().make(file);

  Result<RegularFile> opened = RegularFile::Open(file);
  // Nobody writes to the FIFO, and an ordinary blocking open would wait for a writer, so that case
  // also shows that Open returns.
  if (GetParam().expect == Expect::NotRegular) {
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().Is(NotRegularFileError)) << opened.error().Text();
    return;
  }
  ASSERT_TRUE(opened) << opened.error().Text();
  const Status trusted = opened->CheckNoOtherUserCanWrite();
  EXPECT_EQ(trusted.has_value(), GetParam().expect != Expect::Untrusted);
  if (!trusted) {
    EXPECT_TRUE(trusted.error().Is(WritableByOthersError)) << trusted.error().Text();
  }
  const Result<std::string> text = opened->ReadAll(kLimit);
  EXPECT_EQ(text.has_value(), GetParam().expect != Expect::TooLarge);
  if (!text) {
    EXPECT_TRUE(text.error().Is(FileTooLargeError)) << text.error().Text();
  }
}

INSTANTIATE_TEST_SUITE_P(Files, RegularFileTest, ::testing::ValuesIn(kReads),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Ownership counts as well as mode bits: an owner can change the mode at will. The error is of the
// same kind as for a writable file, and only its text tells the two apart.
TEST(RegularFileOwnerTest, AFileOfAnotherUserIsNotTrusted) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only the administrator can give a file away";
  }
  const TempFolder folder;
  const fs::path file = folder.Write("config.yaml", "ok");
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);

  Result<RegularFile> opened = RegularFile::Open(file);
  ASSERT_TRUE(opened);
  const Status trusted = opened->CheckNoOtherUserCanWrite();

  ASSERT_FALSE(trusted);
  EXPECT_TRUE(trusted.error().Is(WritableByOthersError));
  EXPECT_EQ(trusted.error().Text(), "it belongs to another user");
}

// The same link is read both ways, so the refusal comes from Links::Refuse and not from the
// target. It is reported with the same error as a folder or a FIFO.
TEST(RegularFileLinkTest, ALinkIsRefusedWhenAskedTo) {
  const TempFolder folder;
  const fs::path target = folder.Write("target", "ok");
  const fs::path link = folder.Path() / "link";
  fs::create_symlink(target, link);

  EXPECT_EQ(ReadRegularFile(link, kLimit, Links::Follow).value_or(""), "ok");
  const Result<std::string> refused = ReadRegularFile(link, kLimit, Links::Refuse);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(NotRegularFileError));
}

// Removing the link must leave its target. fs::exists on a path follows links, so the link itself
// is looked up through symlink_status, which would find it even if it dangled.
TEST(RemoveFileTest, RemovesAFileOrALinkButNeverAFolder) {
  const TempFolder folder;
  const fs::path target = folder.Write("target", "ok");
  const fs::path link = folder.Path() / "link";
  fs::create_symlink(target, link);
  fs::create_directory(folder.Path() / "folder");

  EXPECT_TRUE(RemoveFile(link));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  const Status refused = RemoveFile(folder.Path() / "folder");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Text().starts_with("remove " + (folder.Path() / "folder").string() + ": "));
  EXPECT_TRUE(fs::is_directory(folder.Path() / "folder"));
}

// ReadSome returns what is there, 3 bytes into a buffer of 8, and 0 at the end. The value_or
// fallbacks, 0 and 99, differ from the counts expected, so an error cannot pass for a result.
TEST(ReadSomeTest, ReadsAPipeToItsEndAndNamesAFailure) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  UniqueFd reader(ends[0]);
  UniqueFd writer(ends[1]);
  ASSERT_TRUE(WriteAll(writer.Get(), "abc"));
  // The read end reports its end only once every write end is closed; with this one open, the
  // second read would wait for more.
  writer.Reset();

  char buffer[8];
  EXPECT_EQ(ReadSome(reader.Get(), buffer, sizeof buffer, "reading").value_or(0), 3U);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_EQ(ReadSome(reader.Get(), buffer, sizeof buffer, "reading").value_or(99), 0U);
  const Result<std::size_t> failed = ReadSome(-1, buffer, sizeof buffer, "reading");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Text().starts_with("reading: "));
}

}  // namespace
}  // namespace velm::platform::testing
