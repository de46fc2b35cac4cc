/*
 * Runs velm's file operations on Windows against real files in temporary folders: replacing,
 * atomic creation, bounded reads, access checks, locking, pipe reads and removal. Tests mostly act
 * through velm's calls and then look at the result by other means, such as the raw bytes, the
 * folder's list of names or a second lock attempt. For the access checks, helpers build an access
 * list from the current user's identifier and put it on a file or folder before velm judges it.
 * Behaviour that wine does not share is skipped there.
 */
#include <aclapi.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <io.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
// windows.h names ReplaceFileW by this macro, which would rename velm's own
// platform::ReplaceFile below.
#undef ReplaceFile

#include "platform/files.hpp"
#include "support/windows_scoped.hpp"

namespace velm::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using velm::testing::TempFolder;

// Binary mode keeps \r\n and other control bytes as they are on disk. A file that cannot be opened
// reads as an empty string.
std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The order of directory entries is unspecified, so sort the names before comparing more than one.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// The current user's security identifier as text ("S-1-5-21-...").
std::wstring CurrentUser() {
  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  // The TOKEN_USER written here points to an identifier inside this same buffer, so the buffer
  // must live until the identifier has been turned into text. An identifier takes at most 68
  // bytes, which leaves ample room.
  std::vector<unsigned char> user(1024);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size);
  ::CloseHandle(token);
  wchar_t* text = nullptr;
  ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text);
  // Copied before LocalFree gives the text back. If the conversion left no text, the result is
  // empty.
  std::wstring sid = text != nullptr ? text : L"";
  ::LocalFree(text);
  return sid;
}

// Gives `path` an access list of its own: every right to the current user,
// and `others` (an SDDL entry) beside it.
bool SetAccess(const fs::path& path, const std::wstring& others) {
  // With `others` as "(A;;FRFW;;;WD)" this gives "D:P(A;OICI;FA;;;S-1-5-21-...)(A;;FRFW;;;WD)". P
  // keeps inherited entries out, and OICI passes the user's full access on to what is made inside
  // a folder.
  const std::wstring sddl = L"D:P(A;OICI;FA;;;" + CurrentUser() + L")" + others;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                             nullptr) == 0) {
    return false;
  }
  // Only the access list is replaced; the owner stays the same. The result is kept in a variable
  // so that the descriptor is freed on failure too.
  const bool set = ::SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor) != 0;
  ::LocalFree(descriptor);
  return set;
}

// The second text has 14 bytes: 7 up to the line feed, a NUL, and 6 more. The length is given
// because a string built from the bare literal would stop at the NUL. The listing at the end shows
// that neither write left a temporary file.
TEST(WindowsReplaceFileTest, WritesAndReplacesAWholeFileLeavingNothingBeside) {
  const TempFolder folder;
  const fs::path target = folder.Path() / "config.yaml";
  ASSERT_TRUE(ReplaceFile(target, "first\r\n", 0600));
  ASSERT_TRUE(ReplaceFile(target, std::string("second\n\0binary", 14), 0600, Durability::Unsynced));
  EXPECT_EQ(Contents(target), std::string("second\n\0binary", 14));
  EXPECT_THAT(Names(folder.Path()), ::testing::ElementsAre("config.yaml"));
}

// Wine refuses to rename over a file that is open, whatever the flags say;
// Windows 10 (1809 on, NTFS) does it with POSIX semantics.
bool RunsOnWine() {
  // Wine's ntdll exports this function and Windows' own does not.
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The reader is opened before the replacement and read after it. Contents opens the file anew by
// name and sees "new", while the earlier handle still belongs to the old file and gives "old".
TEST(WindowsReplaceFileTest, AFileBeingReadIsReplacedAndTheReaderKeepsWhatItOpened) {
  if (RunsOnWine()) {
    GTEST_SKIP() << "wine cannot rename over an open file";
  }
  const TempFolder folder;
  const fs::path target = folder.Path() / "cache.json";
  ASSERT_TRUE(ReplaceFile(target, "old", 0600));
  Result<RegularFile> reader = RegularFile::Open(target);
  ASSERT_TRUE(reader) << reader.error().Text();

  const Status replaced = ReplaceFile(target, "new", 0600);
  ASSERT_TRUE(replaced) << replaced.error().Text();
  EXPECT_EQ(Contents(target), "new");
  Result<std::string> read = reader->ReadAll(100);
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_EQ(*read, "old");
}

// The inner scope destroys the AtomicFile after a write but without a commit. An empty folder then
// shows that both the target and any temporary file are absent.
TEST(WindowsAtomicFileTest, DroppedUncommittedLeavesNothing) {
  const TempFolder folder;
  {
    Result<AtomicFile> file = AtomicFile::Create(folder.Path() / "sessions.json", 0600);
    ASSERT_TRUE(file) << file.error().Text();
    ASSERT_TRUE(file->Write("half"));
  }
  EXPECT_TRUE(Names(folder.Path()).empty());
}

// The error must come from Create itself, before anything is written, and it names the step that
// failed.
TEST(WindowsAtomicFileTest, AFolderThatIsNotThereIsAnError) {
  const TempFolder folder;
  Result<AtomicFile> file = AtomicFile::Create(folder.Path() / "missing" / "file", 0600);
  ASSERT_FALSE(file);
  EXPECT_THAT(file.error().Text(), HasSubstr("create a file beside "));
}

// The bound is inclusive: the text is exactly 12 bytes long, so a limit of 12 reads it and 11 is
// refused.
TEST(WindowsRegularFileTest, ReadsAFileWithinItsBound) {
  const TempFolder folder;
  const fs::path file = folder.Path() / "small";
  std::ofstream(file, std::ios::binary) << "twelve bytes";
  EXPECT_EQ(ReadRegularFile(file, 12), "twelve bytes");
  Result<std::string> tooLarge = ReadRegularFile(file, 11);
  ASSERT_FALSE(tooLarge);
  EXPECT_TRUE(tooLarge.error().Is(FileTooLargeError));
}

TEST(WindowsRegularFileTest, AFolderIsNoRegularFile) {
  const TempFolder folder;
  Result<std::string> read = ReadRegularFile(folder.Path(), 100);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().Is(NotRegularFileError)) << read.error().Text();
}

// A missing file must not look like a folder or another odd entry, so the error's kind is checked
// as well as its text.
TEST(WindowsRegularFileTest, AMissingFileCannotBeOpened) {
  const TempFolder folder;
  Result<std::string> read = ReadRegularFile(folder.Path() / "missing", 100);
  ASSERT_FALSE(read);
  EXPECT_THAT(read.error().Text(), HasSubstr("it cannot be opened: "));
  EXPECT_FALSE(read.error().Is(NotRegularFileError));
}

// The counterpart of the next test: the same file made in the same way, but with the access list
// ReplaceFile gave it.
TEST(WindowsRegularFileTest, AFileOnlyItsOwnerWritesIsTrusted) {
  const TempFolder folder;
  const fs::path file = folder.Path() / "config.yaml";
  ASSERT_TRUE(ReplaceFile(file, "a: b", 0600));
  Result<RegularFile> opened = RegularFile::Open(file);
  ASSERT_TRUE(opened) << opened.error().Text();
  const Status trusted = opened->CheckNoOtherUserCanWrite();
  EXPECT_TRUE(trusted) << trusted.error().Text();
}

TEST(WindowsRegularFileTest, AFileEveryUserMayWriteIsNotTrusted) {
  const TempFolder folder;
  const fs::path file = folder.Path() / "config.yaml";
  ASSERT_TRUE(ReplaceFile(file, "a: b", 0600));
  // WD stands for Everyone, and FRFW grants reading and writing. This replaces the list the file
  // got from ReplaceFile.
  ASSERT_TRUE(SetAccess(file, L"(A;;FRFW;;;WD)"));
  Result<RegularFile> opened = RegularFile::Open(file);
  ASSERT_TRUE(opened) << opened.error().Text();
  const Status trusted = opened->CheckNoOtherUserCanWrite();
  ASSERT_FALSE(trusted);
  EXPECT_TRUE(trusted.error().Is(WritableByOthersError));
  EXPECT_EQ(trusted.error().Text(), "it is writable by every user");
}

// The mask 0x0003 is list (0x1) plus add file (0x2), so adding files is enough to lose trust even
// without a right to change existing ones. The parent, whose access list was not touched, still
// passes.
TEST(WindowsRegularFileTest, AFolderEveryoneMayAddFilesToIsNotTrusted) {
  const TempFolder folder;
  const fs::path shared = folder.Path() / "shared";
  fs::create_directory(shared);
  ASSERT_TRUE(SetAccess(shared, L"(A;;0x0003;;;WD)"));  // list it and add files
  EXPECT_FALSE(CheckNoOtherUserCanWrite(shared));
  EXPECT_TRUE(CheckNoOtherUserCanWrite(folder.Path()));
}

TEST(WindowsExclusiveLockTest, HoldsTheWholeFileUntilDropped) {
  const TempFolder folder;
  const fs::path lockFile = folder.Path() / "config.lock";
  // Whether another handle could lock the file now, without waiting.
  const auto lockable = [&lockFile] {
    // Every sharing mode is allowed, so that opening the file does not itself clash with the
    // lock's handle. OPEN_EXISTING keeps the probe from creating the file.
    const HANDLE other = ::CreateFileW(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    OVERLAPPED from{};
    const bool locked =
        ::LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &from) != 0;
    ::CloseHandle(other);
    return locked;
  };
  {
    Result<ExclusiveLock> lock = ExclusiveLock::Acquire(lockFile, 0600);
    ASSERT_TRUE(lock) << lock.error().Text();
    EXPECT_FALSE(lockable());
  }
  EXPECT_TRUE(lockable());
  EXPECT_TRUE(fs::exists(lockFile));  // the lock file stays
}

TEST(WindowsReadSomeTest, ReadsAPipeToItsEndOnceItsWriterIsGone) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_NE(::CreatePipe(&readEnd, &writeEnd, nullptr, 0), 0);
  // The descriptor takes over the handle, so closing it closes the pipe end and no CloseHandle is
  // needed. _O_BINARY keeps "a\r\nb" at 4 bytes by turning off line-end translation.
  UniqueFd reader(::_open_osfhandle(reinterpret_cast<intptr_t>(readEnd), _O_RDONLY | _O_BINARY));
  UniqueFd writer(::_open_osfhandle(reinterpret_cast<intptr_t>(writeEnd), _O_WRONLY | _O_BINARY));
  ASSERT_TRUE(WriteAll(writer.Get(), "a\r\nb"));
  // With its last writer gone, Windows reports the pipe as broken; ReadSome must turn that into a
  // count of 0, not an error.
  writer.Reset();

  char buffer[8];
  EXPECT_EQ(ReadSome(reader.Get(), buffer, sizeof buffer, "reading").value_or(0), 4U);
  EXPECT_EQ(std::string(buffer, 4), "a\r\nb");
  EXPECT_EQ(ReadSome(reader.Get(), buffer, sizeof buffer, "reading").value_or(99), 0U);
}

// The folder is empty, so a call that removes empty folders would succeed here. Its refusal shows
// that RemoveFile turns down folders as such.
TEST(WindowsRemoveFileTest, RemovesAFileButNeverAFolder) {
  const TempFolder folder;
  const fs::path file = folder.Path() / "file";
  std::ofstream(file) << "x";
  fs::create_directory(folder.Path() / "folder");

  EXPECT_TRUE(RemoveFile(file));
  EXPECT_FALSE(fs::exists(file));
  const Status refused = RemoveFile(folder.Path() / "folder");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().Text(), HasSubstr("remove "));
  EXPECT_TRUE(fs::is_directory(folder.Path() / "folder"));
}

}  // namespace
}  // namespace velm::platform
