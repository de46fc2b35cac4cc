// The timed cache: lifetimes, and cache.json between runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "core/timed_cache.hpp"
#include "support/scoped_environment.hpp"
#include "support/temp_folder.hpp"

namespace velm::core {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using velm::testing::ScopedEnvironment;
using velm::testing::TempFolder;

// A clock the test moves by hand.
struct ManualClock {
  // A fixed start, so that lifetimes are worked out from a known instant and no test waits or
  // depends on the real time.
  Cache::Clock::time_point now{std::chrono::seconds(1'700'000'000)};
  // The returned function reads this object each time it is called, so a cache built earlier sees
  // later changes to now. It holds a pointer: the clock must outlive the cache, and a copied clock
  // needs a function of its own.
  Cache::Now Function() {
    return [this] { return now; };
  }
  // The unit in which cache.json stores Expiration, so tests can compare with the file or write
  // entries directly.
  [[nodiscard]] std::int64_t Nanoseconds() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  }
};

// Points the home and configuration variables into a temporary folder, so that the cache file is
// found there and not in the real home. Member order matters: environment_ is built from the path
// of temp_, and cache_ holds a function that points into clock_, so each must come after what it
// uses.
class TimedCacheTest : public ::testing::Test {
 protected:
  TimedCacheTest()
      : environment_({{"HOME", temp_.Path().string()},
                      {"XDG_CONFIG_HOME", (temp_.Path() / "config").string()},
                      {"XDG_CONFIG_DIRS", (temp_.Path() / "system").string()}}) {
    // Several tests write cache.json themselves, and an ofstream does not create missing folders.
    std::filesystem::create_directories(Folder());
  }
  [[nodiscard]] std::filesystem::path Folder() const { return temp_.Path() / "config" / "vantile" / "velm"; }
  [[nodiscard]] std::filesystem::path File() const { return Folder() / "cache.json"; }
  // Parses the file without going through Cache, so tests see the stored form, including entries
  // that Get would not return.
  [[nodiscard]] Json ReadFile() const { return Json::parse(std::ifstream(File())); }

  TempFolder temp_;
  ScopedEnvironment environment_;
  ManualClock clock_;
  Cache cache_{clock_.Function()};
};

TEST_F(TimedCacheTest, LocationIsTheFirstConfigurationFolder) {
  Result<std::filesystem::path> location = getTimedCacheLocation();
  ASSERT_TRUE(location.has_value()) << location.error().Text();
  EXPECT_EQ(*location, File());
}

TEST_F(TimedCacheTest, EntryLivesExactlyItsLifetimeAcrossRuns) {
  const std::int64_t storedAt = clock_.Nanoseconds();
  cache_.Set("velm-version", "1.8.0", 3h);
  ASSERT_TRUE(persistCache(cache_).has_value());

  const Json file = ReadFile();
  EXPECT_EQ(file["velm-version"]["Object"], "1.8.0");
  // Three hours are 10,800 seconds, or 10,800,000,000,000 nanoseconds. The file holds the absolute
  // end of the lifetime, not its length, which is what lets a later run judge it.
  EXPECT_EQ(file["velm-version"]["Expiration"].get<std::int64_t>(), storedAt + 10'800'000'000'000);
  struct stat status {};
  ASSERT_EQ(::stat(File().c_str(), &status), 0);
  // The mask drops the file-type bits that st_mode also carries, leaving the permissions.
  EXPECT_EQ(status.st_mode & 0777, 0644U);

  ManualClock later = clock_;
  Cache nextRun(later.Function());
  // Exactly at its expiration the entry is still readable, and one nanosecond later it is gone.
  // The limit itself therefore belongs to the lifetime, both when loading and in Get.
  later.now += 3h;
  ASSERT_TRUE(readPersistedCache(nextRun).has_value());
  EXPECT_EQ(nextRun.Get("velm-version"), Json("1.8.0"));
  later.now += 1ns;
  EXPECT_EQ(nextRun.Get("velm-version"), std::nullopt);
}

// What a server said is kept as it came, control characters included (JSON
// escapes them); bytes that are not UTF-8, which JSON cannot hold, become
// U+FFFD rather than stopping the save.
TEST_F(TimedCacheTest, ValuesAreKeptAsReceived) {
  cache_.Set("velm-version", "9.9.9\x1b[31m\n", 3h);
  cache_.Set("templateVersion:bad\xff:latest", "1.0.0\xfe", 3h);
  ASSERT_TRUE(persistCache(cache_).has_value());

  std::ifstream file(File());
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // The raw string looks for a backslash and u001b as separate characters in the file's text, not
  // for the control character itself.
  EXPECT_THAT(text, ::testing::HasSubstr(R"("9.9.9\u001b[31m\n")"));
  Cache nextRun(clock_.Function());
  ASSERT_TRUE(readPersistedCache(nextRun).has_value());
  EXPECT_EQ(nextRun.Get("velm-version"), Json("9.9.9\x1b[31m\n"));
  // Keys are repaired like values, so after a reload the entry answers to the key with U+FFFD in
  // it, not to the bytes it was stored under.
  EXPECT_EQ(nextRun.Get("templateVersion:bad\uFFFD:latest"), Json("1.0.0\uFFFD"));
}

TEST_F(TimedCacheTest, SavingSweepsExpiredEntriesAndKeepsEternalOnes) {
  cache_.Set("short", "gone soon");  // the default lifetime of 30 minutes
  cache_.Set("templateVersion:electron:latest", "2.1.0", 3h);
  cache_.SetForever("forever", Json{{"nested", true}});
  // One second past the default lifetime, which ends the first entry while the three-hour one has
  // most of its time left.
  clock_.now += 30min + 1s;
  ASSERT_TRUE(persistCache(cache_).has_value());

  const Json file = ReadFile();
  EXPECT_FALSE(file.contains("short"));
  EXPECT_EQ(file["templateVersion:electron:latest"]["Object"], "2.1.0");
  // Zero marks an entry that never expires; it is not read as a moment in 1970.
  EXPECT_EQ(file["forever"]["Expiration"], 0);
  EXPECT_EQ(file["forever"]["Object"], (Json{{"nested", true}}));
  // Only cache.json: the temporary file it was written through is gone.
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(Folder()), std::filesystem::directory_iterator()), 1);
}

TEST_F(TimedCacheTest, AnUnchangedCacheIsNotWrittenAgain) {
  // Uses EXPECT because the lambda returns a value, and a failing ASSERT would need a plain
  // return.
  const auto inode = [this] {
    struct stat status {};
    EXPECT_EQ(::stat(File().c_str(), &status), 0);
    return status.st_ino;
  };
  cache_.SetForever("forever", "kept");
  ASSERT_TRUE(persistCache(cache_).has_value());
  const auto written = inode();
  ASSERT_TRUE(persistCache(cache_).has_value());
  EXPECT_EQ(inode(), written);  // every write goes through a new file renamed over the old

  cache_.Set("velm-version", "1.8.0", 3h);
  ASSERT_TRUE(persistCache(cache_).has_value());
  EXPECT_NE(inode(), written);
  EXPECT_EQ(ReadFile()["velm-version"]["Object"], "1.8.0");
}

TEST_F(TimedCacheTest, ACacheNeverReadOrChangedLeavesTheFileAlone) {
  // A run interrupted before its hooks read the cache still runs the
  // cache's save at clean-up: it must not write an empty cache over the file.
  std::ofstream(File()) << R"({"velm-version": {"Object": "1.8.0", "Expiration": 0}})";
  ASSERT_TRUE(persistCache(cache_).has_value());
  EXPECT_EQ(ReadFile()["velm-version"]["Object"], "1.8.0");
}

TEST_F(TimedCacheTest, UnreadableFileStartsEmpty) {
  // In turn: text that is not JSON, a document that is not an object, an entry without Expiration,
  // and an entry that is not an object.
  for (const std::string body : {"not json", R"(["a"])", R"({"k": {"Object": 1}})", R"({"k": 5})"}) {
    SCOPED_TRACE(body);
    // The temporary stream truncates the previous body and closes at the end of the statement, so
    // the text is on disk before the read.
    std::ofstream(File()) << body;
    // Put in before each read to show that a failed load also discards what the cache already
    // held.
    cache_.SetForever("before", 1);
    EXPECT_FALSE(readPersistedCache(cache_).has_value());
    EXPECT_EQ(cache_.Get("before"), std::nullopt);
    EXPECT_EQ(cache_.ToDocument(), Json::object());
  }
  std::filesystem::remove(File());
  cache_.SetForever("before", 1);
  // A missing file is reported as an error too, with the same empty cache as the result.
  EXPECT_FALSE(readPersistedCache(cache_).has_value());
  EXPECT_EQ(cache_.Get("before"), std::nullopt);
}

TEST_F(TimedCacheTest, LoadingSweepsExpiredEntries) {
  // The two entries end one nanosecond either side of now, so just one may survive the load.
  std::ofstream(File()) << Json{{"old", {{"Object", "x"}, {"Expiration", clock_.Nanoseconds() - 1}}},
                                {"fresh", {{"Object", "y"}, {"Expiration", clock_.Nanoseconds() + 1}}}}
                               .dump();
  ASSERT_TRUE(readPersistedCache(cache_).has_value());
  EXPECT_EQ(cache_.ToDocument().size(), 1U);
  EXPECT_EQ(cache_.Get("fresh"), Json("y"));
}

TEST_F(TimedCacheTest, DeleteRemovesOneEntry) {
  cache_.Set("velm-version", "1.0.0");
  cache_.Set("other", "2.0.0");
  cache_.Delete("velm-version");
  EXPECT_EQ(cache_.Get("velm-version"), std::nullopt);
  EXPECT_EQ(cache_.Get("other"), Json("2.0.0"));
}

}  // namespace
}  // namespace velm::core
