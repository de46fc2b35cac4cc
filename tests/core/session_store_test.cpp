// sessions.json: its exact text, and several velm processes sharing it.
#include "core/session_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.hpp"

namespace velm::core {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Key;
using velm::testing::TempFolder;

std::string ReadText(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

class SessionStoreTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::filesystem::path File() const { return temp_.Path() / "sessions.json"; }
  [[nodiscard]] std::vector<std::string> KeysInFile() const { return SessionStore(File()).Keys(); }

  static void Record(SessionStore& store, std::uint64_t sessionID) {
    store.Put("session:" + std::to_string(sessionID),
              R"({"invokedBy":"build","sessionID":)" + std::to_string(sessionID) + "}");
  }

  TempFolder temp_;
};

TEST_F(SessionStoreTest, FileTextIsIndentedByOneSpaceWithMarkupEscaped) {
  SessionStore store(File());
  store.Put("session:2", R"({"invokedBy":"a<b>&c"})");
  store.Put("session:10", "{}");
  ASSERT_TRUE(store.Save().has_value());

  EXPECT_EQ(ReadText(File()), R"({
 "session:10": "{}",
 "session:2": "{\"invokedBy\":\"a\u003cb\u003e\u0026c\"}"
}
)");
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat info {};
  ASSERT_EQ(::stat(File().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(temp_.Path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("sessions.json", "sessions.json.lock")) << "no temporary file left";
}

TEST_F(SessionStoreTest, EmptyStoreIsAnEmptyObject) {
  SessionStore store(File());
  ASSERT_TRUE(store.Save().has_value());
  EXPECT_EQ(ReadText(File()), "{}\n");
}

TEST_F(SessionStoreTest, ValuesSurviveAReloadExactly) {
  const std::string value = "{\"text\":\"<\\u00e9> \\\" \\\\ \xC3\xA9\"}";
  SessionStore store(File());
  store.Put("session:1", value);
  ASSERT_TRUE(store.Save().has_value());
  EXPECT_EQ(SessionStore(File()).Get("session:1"), value);
}

TEST_F(SessionStoreTest, TwoRunsOneAfterTheOtherLeaveTwoSessions) {
  {
    SessionStore first(File());
    Record(first, 1700000000001);
    ASSERT_TRUE(first.Save().has_value());
  }
  SessionStore second(File());
  Record(second, 1700000000002);
  ASSERT_TRUE(second.Save().has_value());

  EXPECT_THAT(KeysInFile(), ElementsAre("session:1700000000001", "session:1700000000002"));
  EXPECT_EQ(SessionStore(File()).Get("session:1700000000002"),
            R"({"invokedBy":"build","sessionID":1700000000002})");
}

TEST_F(SessionStoreTest, TwoProcessesEndingTogetherKeepBothSessions) {
  SessionStore first(File());
  SessionStore second(File());
  Record(first, 1);
  Record(second, 2);
  ASSERT_TRUE(first.Save().has_value());
  ASSERT_TRUE(second.Save().has_value());

  EXPECT_THAT(KeysInFile(), ElementsAre("session:1", "session:2"));
  EXPECT_THAT(second.Keys(), ElementsAre("session:1", "session:2")) << "a save shows what the file holds";
}

TEST_F(SessionStoreTest, AFileReadAheadAndChangedSinceIsReadAgainAtTheSave) {
  {
    SessionStore earlier(File());
    Record(earlier, 1);
    Record(earlier, 2);
    ASSERT_TRUE(earlier.Save().has_value());
  }
  SessionStore ending(File());
  ending.Prefetch();
  SessionStore uploader(File());
  uploader.Delete("session:1");
  ASSERT_TRUE(uploader.Save().has_value());
  SessionStore other(File());
  Record(other, 3);
  ASSERT_TRUE(other.Save().has_value());
  Record(ending, 4);
  ASSERT_TRUE(ending.Save().has_value());

  EXPECT_THAT(KeysInFile(), ElementsAre("session:2", "session:3", "session:4"));
}

TEST_F(SessionStoreTest, AFileReadAheadAndUnchangedGivesTheSameTextAsAFreshRead) {
  {
    SessionStore earlier(File());
    earlier.Put("session:1", R"({"invokedBy":"a<b>&c"})");
    earlier.Put("session:2", "{}");
    ASSERT_TRUE(earlier.Save().has_value());
  }
  SessionStore prefetched(File());
  prefetched.Prefetch();
  prefetched.Put("session:1", R"({"invokedBy":"changed & more"})");
  prefetched.Put("session:3", "<new>");
  ASSERT_TRUE(prefetched.Save().has_value());

  EXPECT_EQ(ReadText(File()), R"({
 "session:1": "{\"invokedBy\":\"changed \u0026 more\"}",
 "session:2": "{}",
 "session:3": "\u003cnew\u003e"
}
)");
}

TEST_F(SessionStoreTest, AConfirmedSessionIsNotBroughtBackByAnotherProcess) {
  {
    SessionStore earlier(File());
    Record(earlier, 1);
    ASSERT_TRUE(earlier.Save().has_value());
  }
  SessionStore uploader(File());
  SessionStore ending(File());
  uploader.Delete("session:1");
  ASSERT_TRUE(uploader.Save().has_value());
  Record(ending, 2);
  ASSERT_TRUE(ending.Save().has_value());

  EXPECT_THAT(KeysInFile(), ElementsAre("session:2"));
}

TEST_F(SessionStoreTest, APutChosenUnderTheLockSeesWhatOtherProcessesSaved) {
  SessionStore first(File());
  SessionStore second(File());
  Record(first, 5);
  ASSERT_TRUE(first.Save().has_value());
  Record(second, 6);
  ASSERT_TRUE(second
                  .PutAndSave([](const SessionStore::Entries& onDisk) {
                    EXPECT_THAT(onDisk, ElementsAre(Key("session:5"), Key("session:6")));
                    return std::pair<std::string, std::string>("session:7", "{}");
                  })
                  .has_value());

  EXPECT_THAT(KeysInFile(), ElementsAre("session:5", "session:6", "session:7"));
}

TEST_F(SessionStoreTest, ConcurrentSavesLoseNothing) {
  constexpr int kSavesEach = 15;
  auto saver = [this](std::uint64_t firstID) {
    for (int index = 0; index < kSavesEach; ++index) {
      SessionStore store(File());
      Record(store, firstID + static_cast<std::uint64_t>(index));
      ASSERT_TRUE(store.Save().has_value());
    }
  };
  std::thread one(saver, 100);
  std::thread other(saver, 200);
  one.join();
  other.join();

  EXPECT_EQ(KeysInFile().size(), std::size_t{2 * kSavesEach});
}

// What cannot be read is set aside whole, for a person to look at: never
// emptied by the save.
TEST_F(SessionStoreTest, ABrokenFileIsAnEmptyStoreAndIsSetAsideAtTheNextSave) {
  const std::vector<std::string> broken = {
      "",
      "not json",
      R"({"session:1": "{}")",
      "[]",
      R"({"session:1": {"invokedBy": "x"}})",
      R"({"session:1": "{}", "session:2": 5})",
      R"({"session:1": )" + std::string(100000, '[') + std::string(100000, ']') + "}",
  };
  for (const std::string& text : broken) {
    std::ofstream(File(), std::ios::binary | std::ios::trunc) << text;
    SessionStore store(File());
    EXPECT_THAT(store.Keys(), IsEmpty()) << text.substr(0, 40);
    Record(store, 3);
    ASSERT_TRUE(store.Save().has_value());
    EXPECT_THAT(KeysInFile(), ElementsAre("session:3")) << text.substr(0, 40);
    EXPECT_EQ(ReadText(temp_.Path() / "sessions.json.broken"), text) << text.substr(0, 40);
  }
}

TEST_F(SessionStoreTest, AnOversizedFileIsAnEmptyStoreAndIsSetAsideAtTheNextSave) {
  {
    SessionStore store(File());
    Record(store, 1);
    ASSERT_TRUE(store.Save().has_value());
  }
  const std::size_t size = std::filesystem::file_size(File());
  EXPECT_THAT(SessionStore(File(), size).Keys(), ElementsAre("session:1"));
  const std::string full = ReadText(File());

  SessionStore tooSmall(File(), size - 1);
  EXPECT_THAT(tooSmall.Keys(), IsEmpty());
  Record(tooSmall, 2);
  ASSERT_TRUE(tooSmall.Save().has_value());
  EXPECT_EQ(ReadText(temp_.Path() / "sessions.json.broken"), full) << "the sessions it held are kept aside";
  EXPECT_THAT(KeysInFile(), ElementsAre("session:2"));
}

TEST_F(SessionStoreTest, SomethingOtherThanAFileIsAnEmptyStoreWithoutBlocking) {
  ASSERT_EQ(::mkfifo(File().c_str(), 0600), 0);
  EXPECT_THAT(SessionStore(File()).Keys(), IsEmpty());

  std::filesystem::remove(File());
  const std::filesystem::path elsewhere = temp_.Path() / "elsewhere.json";
  std::ofstream(elsewhere) << R"({"session:9": "{}"})";
  std::filesystem::create_symlink(elsewhere, File());
  EXPECT_THAT(SessionStore(File()).Keys(), IsEmpty()) << "a link is not followed";
}

TEST_F(SessionStoreTest, AFolderThatIsGoneIsASaveError) {
  SessionStore store(temp_.Path() / "missing" / "sessions.json");
  Record(store, 1);
  EXPECT_FALSE(store.Save().has_value());
  EXPECT_THAT(store.Keys(), ElementsAre("session:1")) << "kept for a later save";
}

}  // namespace
}  // namespace velm::core
