// The configuration's file steps on Windows: private folders and files set
// aside.
#include <aclapi.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/files.hpp"
#include "platform/files.hpp"
#include "support/windows_scoped.hpp"

namespace velm::config::files {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using velm::testing::TempFolder;

// Reads the bytes as stored, without line-end translation; a file that cannot be opened gives an
// empty string.
std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether `folder`'s access list grants nothing to anyone but the current
// user (and LocalSystem, which wine adds to every list it reports).
bool OnlyTheOwnerMayEnter(const fs::path& folder) {
  PACL dacl = nullptr;
  // `dacl` will point into this block, so only the descriptor is freed, and only after the entries
  // have been walked.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  // Larger than TOKEN_USER because the SID its pointer refers to is stored behind it in the same
  // buffer; `current` is valid only as long as this vector.
  std::vector<unsigned char> user(1024);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size);
  ::CloseHandle(token);
  const PSID current = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  // On Windows a null list lets everyone in and an empty one lets nobody in, so neither counts as
  // the owner's alone.
  bool alone = dacl != nullptr && dacl->AceCount > 0;
  for (DWORD index = 0; alone && index < dacl->AceCount; ++index) {
    void* entry = nullptr;
    ::GetAce(dacl, index, &entry);
    // The entry ends in a SID stored inline, and SidStart is its first part, so the address of
    // that member is the address of the SID.
    const PSID granted = &static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
    alone = ::EqualSid(granted, current) != 0 || ::IsWellKnownSid(granted, WinLocalSystemSid) != 0;
  }
  ::LocalFree(descriptor);
  return alone;
}

TEST(WindowsPrivateFoldersTest, MakesTheMissingFoldersForTheirOwnerAlone) {
  const TempFolder temp;
  const fs::path folder = temp.Path() / "vantile" / "velm";
  const Status made = CreatePrivateFolders(folder);
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_TRUE(fs::is_directory(folder));
  // The parent made on the way has to be as private as the folder asked for.
  EXPECT_TRUE(OnlyTheOwnerMayEnter(temp.Path() / "vantile"));
  EXPECT_TRUE(OnlyTheOwnerMayEnter(folder));
  EXPECT_FALSE(OnlyTheOwnerMayEnter(temp.Path()));  // there before: left as it was
  EXPECT_TRUE(platform::CheckNoOtherUserCanWrite(folder));
  EXPECT_TRUE(CreatePrivateFolders(folder));  // there already: nothing to do
}

TEST(WindowsPrivateFoldersTest, AFileInTheWayIsAnError) {
  const TempFolder temp;
  // The unnamed stream closes at the end of this statement, so the plain file is in place before a
  // folder is wanted under the same name.
  std::ofstream(temp.Path() / "vantile") << "not a folder";
  const Status made = CreatePrivateFolders(temp.Path() / "vantile" / "velm");
  ASSERT_FALSE(made);
  EXPECT_THAT(made.error().Text(), HasSubstr("mkdir "));
}

TEST(WindowsSetAsideTest, MovesTheFileBesideItselfOverAnOlderOne) {
  const TempFolder temp;
  const fs::path file = temp.Path() / "config.yaml";
  std::ofstream(file) << "newer";
  // Planted so that the move has to replace something: "newer" in the result shows the older text
  // is gone.
  std::ofstream(temp.Path() / "config.yaml.broken") << "older";
  const Result<fs::path> aside = SetAside(file);
  ASSERT_TRUE(aside) << aside.error().Text();
  EXPECT_EQ(*aside, temp.Path() / "config.yaml.broken");
  EXPECT_EQ(Contents(*aside), "newer");
  EXPECT_FALSE(fs::exists(file));
}

TEST(WindowsWriteAtomicallyTest, WritesTheWholeFile) {
  const TempFolder temp;
  const fs::path file = temp.Path() / "config.yaml";
  ASSERT_TRUE(WriteAtomically(file, "token: x\n"));
  // Contents reads in binary, so a line end stored as "\r\n" would fail here.
  EXPECT_EQ(Contents(file), "token: x\n");
}

}  // namespace
}  // namespace velm::config::files
