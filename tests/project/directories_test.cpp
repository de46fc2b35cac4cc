// The folder a new project goes into: made when missing, otherwise empty.
#include "project/directories.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/errors.hpp"
#include "core/logger.hpp"
#include "support/temp_folder.hpp"

namespace velm::project {
namespace {

namespace fs = std::filesystem;

// What the logger printed during a call.
class PrintedLines {
 public:
  // The logger writes to the descriptor, not through the FILE, so its text goes straight to the
  // temporary file.
  PrintedLines() : file_(std::tmpfile()) { core::Logger::RedirectForTesting(::fileno(file_)); }
  PrintedLines(const PrintedLines&) = delete;
  PrintedLines& operator=(const PrintedLines&) = delete;
  // The logger goes back to standard output first; closing the file before that would leave it
  // with a dead descriptor.
  ~PrintedLines() {
    core::Logger::RedirectForTesting(STDOUT_FILENO);
    std::fclose(file_);
  }
  [[nodiscard]] std::string Text() const {
    // The logger's writes moved the file position to the end, so reading has to start over from
    // the beginning.
    std::rewind(file_);
    std::string text;
    for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_)) {
      text.push_back(static_cast<char>(c));
    }
    return text;
  }

 private:
  std::FILE* file_;
};

class DirectoriesTest : public ::testing::Test {
 protected:
  // Each call uses the same "target" folder and keeps what is already in it, so a test that wants
  // different entries must remove the folder in between.
  fs::path Folder(std::initializer_list<const char*> entries) const {
    const fs::path folder = temp_.Path() / "target";
    fs::create_directories(folder);
    for (const char* entry : entries) {
      std::ofstream(folder / entry) << "x";
    }
    return folder;
  }

  velm::testing::TempFolder temp_;
};

TEST_F(DirectoriesTest, AMissingFolderIsMadeWithItsParents) {
  const fs::path folder = temp_.Path() / "a" / "b" / "my-app";
  // The check also creates: on success the folder exists, along with the missing "a" and "b" above
  // it.
  Status valid = ValidateEmptyDirectory(folder);
  ASSERT_TRUE(valid.has_value()) << valid.error().Text();
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(DirectoriesTest, EmptyOrFinderOnlyFoldersAreEmpty) {
  EXPECT_TRUE(ValidateEmptyDirectory(Folder({})).has_value());
  fs::remove_all(temp_.Path() / "target");
  // .DS_Store alone doesn't count as content, since Finder leaves it behind in folders that look
  // empty.
  EXPECT_TRUE(ValidateEmptyDirectory(Folder({".DS_Store"})).has_value());
}

TEST_F(DirectoriesTest, AVisibleEntryMeansNotEmpty) {
  // One visible entry is enough for the plain error, even with a hidden one beside it.
  Status valid = ValidateEmptyDirectory(Folder({".git", "README.md"}));
  ASSERT_FALSE(valid.has_value());
  EXPECT_TRUE(valid.error().Is(core::DirectoryNotEmptyError));
}

TEST_F(DirectoriesTest, HiddenEntriesAreNamedAndRefused) {
  const fs::path folder = Folder({".idea", ".DS_Store", ".git"});
  // Created before the call, so that the line the check prints is caught here.
  const PrintedLines printed;
  Status valid = ValidateEmptyDirectory(folder);
  ASSERT_FALSE(valid.has_value());
  EXPECT_TRUE(valid.error().Is(core::DirectoryNotEmptyContentsHiddenError));
  // The names come out sorted by byte value, not in the order they were made: "D" sorts before
  // "g", and "g" before "i". Here .DS_Store is listed too, though alone it would have been
  // ignored.
  EXPECT_EQ(printed.Text(), "[.DS_Store .git .idea]\n");
}

TEST_F(DirectoriesTest, SomethingElseThanAFolderIsAnError) {
  std::ofstream(temp_.Path() / "file") << "x";
  Status valid = ValidateEmptyDirectory(temp_.Path() / "file");
  ASSERT_FALSE(valid.has_value());
  // A plain file is refused with a different error, so that it isn't reported as a folder with
  // content.
  EXPECT_FALSE(valid.error().Is(core::DirectoryNotEmptyError));
}

}  // namespace
}  // namespace velm::project
