// Verified downloads into the cache folder, against a loopback registry.
#include "net/download_cache.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/store.hpp"
#include "core/app.hpp"
#include "core/errors.hpp"
#include "net/progress.hpp"
#include "registry_fixture.hpp"

namespace velm::net {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using velm::testing::IntegrityOf;
using velm::testing::RegistryTest;

// The bytes repeat only every 251 positions, a prime, so blocks of a power of two in size do not
// line up with the pattern and a lost or swapped block changes the content. For example, i = 36
// gives 252 % 251 = 1.
const std::string kArchive = [] {
  std::string data;
  for (int i = 0; i < 300000; ++i) {
    data.push_back(static_cast<char>(i * 7 % 251));
  }
  return data;
}();
// The path as the registry sees it, with its leading slash. ArchiveUrl leaves that slash out
// because the base address already ends in one.
constexpr const char* kArchivePath = "/t/archive.tar.gz";

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Serves the archive from the start of each test. A test that wants another answer replaces it on
// registry_ before it downloads.
class DownloadCacheTest : public RegistryTest {
 protected:
  DownloadCacheTest() { registry_.SetFile(kArchivePath, kArchive); }

  [[nodiscard]] std::string ArchiveUrl() const { return registry_.BaseUrl() + "t/archive.tar.gz"; }
  [[nodiscard]] std::filesystem::path CachedArchive() const { return CacheFolder() / "archive.tar.gz"; }

  // The folder is made first because opening a stream does not create directories. The temporary
  // stream closes at the end of its statement, so the content is on disk when this returns.
  void PutInCache(const std::string& content) const {
    std::filesystem::create_directories(CacheFolder());
    std::ofstream(CachedArchive(), std::ios::binary) << content;
  }

  // Every file in the cache folder: a failed download must leave nothing behind.
  [[nodiscard]] std::vector<std::string> CacheContents() const {
    std::vector<std::string> names;
    // The iterator throws when the folder does not exist, and its order is unspecified, so callers
    // expecting several names must compare them in any order.
    for (const auto& entry : std::filesystem::directory_iterator(CacheFolder())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Starts a download and waits for its end.
  SoonToBeDownloadedFile Download(const std::string& url, const std::string& integrity) {
    // A download that cannot start is recorded as a failure and gives an empty result, so the test
    // goes on to its own checks.
    Result<SoonToBeDownloadedFile> started = grabFileWithIntegrityCheck(url, integrity);
    EXPECT_TRUE(started.has_value()) << started.error().Text();
    if (!started) {
      return {};
    }
    // Response is null when the file came from the cache, and then there is nothing to wait for.
    if (started->Response) {
      started->Response->Wait();
    }
    return *started;
  }
};

TEST_F(DownloadCacheTest, DownloadsVerifiesAndReportsProgress) {
  SoonToBeDownloadedFile file = Download(ArchiveUrl(), IntegrityOf(kArchive));
  EXPECT_EQ(file.SavePath, CachedArchive());
  EXPECT_FALSE(file.Cached);
  ASSERT_NE(file.Response, nullptr);
  EXPECT_EQ(file.Response->Err(), std::nullopt);
  EXPECT_EQ(file.Response->Size(), static_cast<std::int64_t>(kArchive.size()));
  EXPECT_EQ(file.Response->BytesComplete(), static_cast<std::int64_t>(kArchive.size()));
  EXPECT_EQ(ReadAll(CachedArchive()), kArchive);
  // The archive is the only entry, so no partial or temporary file stays beside it.
  EXPECT_THAT(CacheContents(), ::testing::ElementsAre("archive.tar.gz"));
}

TEST_F(DownloadCacheTest, MatchingCachedFileIsUsedWithoutTraffic) {
  PutInCache(kArchive);
  SoonToBeDownloadedFile file = Download(ArchiveUrl(), IntegrityOf(kArchive));
  EXPECT_TRUE(file.Cached);
  EXPECT_EQ(file.Response, nullptr);
  EXPECT_EQ(file.SavePath, CachedArchive());
  EXPECT_EQ(registry_.TotalRequests(), 0);

  // A cached file has no response, and the bar made from null is already full, at 1 of 1.
  auto bar = createProgressBarFromDownloadResponse(file.Response);
  EXPECT_EQ(bar->Total(), 1U);
  EXPECT_EQ(bar->Current(), 1U);
}

TEST_F(DownloadCacheTest, ChangedCachedFileIsReplaced) {
  std::string changed = kArchive;
  // Flips one bit and keeps the length, so only the digest can reveal the change: byte 1000 goes
  // from 223 (7000 % 251) to 222.
  changed[1000] ^= 1;
  PutInCache(changed);
  SoonToBeDownloadedFile file = Download(ArchiveUrl(), IntegrityOf(kArchive));
  EXPECT_FALSE(file.Cached);
  ASSERT_NE(file.Response, nullptr);
  EXPECT_EQ(file.Response->Err(), std::nullopt);
  EXPECT_EQ(ReadAll(CachedArchive()), kArchive);
  EXPECT_EQ(registry_.RequestCount(kArchivePath), 1);
  EXPECT_EQ(Logged(), "Integrity check failure, removing old file and re-downloading\n");
}

TEST_F(DownloadCacheTest, FailedTransfersLeaveNothingUnderTheCacheName) {
  struct Case {
    const char* name;
    std::function<void(velm::testing::RegistryFake&)> serve;
    const Error* cause;  // nullptr: any transfer error
  };
  // The first case transfers completely and fails only at the digest, so it alone has a fixed
  // cause. The other two fail in the transfer itself, where the exact error is left open.
  const std::vector<Case> cases = {
      {"digest mismatch", [](auto& fake) { fake.SetFile(kArchivePath, kArchive + "tampered"); },
       &core::FileIntegrityError},
      {"connection cut", [](auto& fake) { fake.SetTruncated(kArchivePath, kArchive, 150000); }, nullptr},
      {"not found", [](auto& fake) { fake.SetResponse(kArchivePath, 404, "missing"); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the answer set by the fixture. The cases can share one cache folder because each
    // must leave it empty for the next.
    c.serve(registry_);
    SoonToBeDownloadedFile file = Download(ArchiveUrl(), IntegrityOf(kArchive));
    ASSERT_NE(file.Response, nullptr);
    const std::optional<Error> error = file.Response->Err();
    ASSERT_TRUE(error.has_value());
    if (c.cause != nullptr) {
      EXPECT_TRUE(error->Is(*c.cause)) << error->Text();
      EXPECT_THAT(error->Text(), HasSubstr(CachedArchive().string()));
    }
    EXPECT_THAT(CacheContents(), IsEmpty());
  }
}

// The cached file holds the right bytes, yet it is removed: a string that names no usable digest
// cannot confirm it. The call then fails without sending a request, so the caller ends up with
// neither the old file nor a new one.
TEST_F(DownloadCacheTest, UnusableIntegrityFailsAfterDroppingTheOldFile) {
  PutInCache(kArchive);
  Result<SoonToBeDownloadedFile> started = grabFileWithIntegrityCheck(ArchiveUrl(), "sha1-abc=");
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().Text(), "unknown integrity prefix sha1-abc=");
  EXPECT_FALSE(std::filesystem::exists(CachedArchive()));
  EXPECT_EQ(registry_.TotalRequests(), 0);
}

// A NUL byte once cut the address short to the cache folder itself, which
// the failed check of "its file" then removed.
TEST_F(DownloadCacheTest, AnAddressThatIsNoAddressIsRefusedBeforeTheCacheIsTouched) {
  using namespace std::string_literals;
  const std::string base = registry_.BaseUrl();
  // The s suffix keeps the NUL inside the string. Cut at that byte, the first three addresses
  // would name the cache folder itself, the "migrations" folder in it and the cached archive.
  const std::vector<std::string> addresses = {
      base + "\0"s, base + "t/migrations\0"s,   base + "t/archive.tar.gz\0/x"s, "ftp://x/y", "not a url",
      "https://",   base + "t/archive .tar.gz", base + "t/archive.tar.gz\n"};
  // Must run before PutInCache, which creates the folder whose absence is checked here.
  EXPECT_FALSE(grabFileWithIntegrityCheck(addresses[0], IntegrityOf(kArchive)).has_value());
  EXPECT_FALSE(std::filesystem::exists(CacheFolder())) << "not even the cache folder is made";

  PutInCache(kArchive);
  // Gives the second address an existing folder it could hit if it were cut at its NUL.
  std::filesystem::create_directories(CacheFolder() / "migrations");
  for (const std::string& address : addresses) {
    SCOPED_TRACE(::testing::PrintToString(address));
    // The digest deliberately does not match the cached archive. If the address were checked after
    // the cached file, the archive would be removed as damaged, so its survival proves the order.
    Result<SoonToBeDownloadedFile> started = grabFileWithIntegrityCheck(address, IntegrityOf("other bytes"));
    ASSERT_FALSE(started.has_value());
    EXPECT_THAT(started.error().Text(), ::testing::StartsWith("refusing to download from \""));
    EXPECT_THAT(CacheContents(), ::testing::UnorderedElementsAre("archive.tar.gz", "migrations"));
    EXPECT_EQ(ReadAll(CachedArchive()), kArchive);
  }
  EXPECT_EQ(registry_.TotalRequests(), 0);
}

TEST_F(DownloadCacheTest, SimultaneousDownloadsOfOneFileBothEndVerified) {
  // Both downloads are started before either is awaited, so they can overlap on the same file
  // name.
  Promise<SoonToBeDownloadedFile> first =
      grabFileWithIntegrityCheckPromiseOnStart(ArchiveUrl(), IntegrityOf(kArchive));
  Promise<SoonToBeDownloadedFile> second =
      grabFileWithIntegrityCheckPromiseOnStart(ArchiveUrl(), IntegrityOf(kArchive));
  for (const Promise<SoonToBeDownloadedFile>& promise : {first, second}) {
    Result<SoonToBeDownloadedFile> file = promise.Await();
    ASSERT_TRUE(file.has_value()) << file.error().Text();
    // Either call may find the file already finished by the other, and then it has no response to
    // wait for.
    if (file->Response) {
      file->Response->Wait();
      EXPECT_EQ(file->Response->Err(), std::nullopt);
    }
  }
  EXPECT_EQ(ReadAll(CachedArchive()), kArchive);
  // Two writers still leave one file, under its final name.
  EXPECT_THAT(CacheContents(), ::testing::ElementsAre("archive.tar.gz"));
}

TEST_F(DownloadCacheTest, ProgressBarSpansTheExpectedSize) {
  Result<SoonToBeDownloadedFile> file = grabFileWithIntegrityCheck(ArchiveUrl(), IntegrityOf(kArchive));
  ASSERT_TRUE(file.has_value());
  ASSERT_NE(file->Response, nullptr);
  auto bar = createProgressBarFromDownloadResponse(file->Response);
  EXPECT_EQ(bar->Total(), kArchive.size());
  // Lets the transfer end before the fixture takes down the registry and the folder it writes to.
  file->Response->Wait();
}

TEST_F(DownloadCacheTest, CacheFolderComesFromTheSettingOrTheUserCache) {
  struct Case {
    std::string setting;
    std::filesystem::path expected;
  };
  const std::filesystem::path root = temp_.Path();
  // An empty setting falls back to the user's cache folder, an absolute path is used as it is, and
  // a relative one is resolved against the working directory.
  const std::vector<Case> cases = {
      {"", root / "user-cache" / "vantile" / "velm"},
      {(root / "a" / "b" / "c").string(), root / "a" / "b" / "c"},
      {"relative/cache", root / "relative" / "cache"},
  };
  // The working directory belongs to the whole process, so it is remembered here and put back
  // after the loop.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(root);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    core::App::Current().Config().Set(config::kCache, c.setting);
    Result<std::filesystem::path> folder = GetCacheDir();
    ASSERT_TRUE(folder.has_value()) << folder.error().Text();
    EXPECT_EQ(*folder, c.expected);
    // None of the expected folders has been made by this test beforehand, so creation has to
    // supply missing parents too, as for a/b/c.
    ASSERT_TRUE(CreateCacheDir().has_value());
    EXPECT_TRUE(std::filesystem::is_directory(c.expected));
  }
  std::filesystem::current_path(previous);
}

}  // namespace
}  // namespace velm::net
