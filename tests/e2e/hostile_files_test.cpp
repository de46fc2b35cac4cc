// Files a checkout or another program can put where velm reads its
// configuration and its cache. Whatever they hold, velm's help and version
// still work, and at most one readable line says what was passed over.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/isolated_environment.hpp"
#include "support/runner.hpp"
#include "support/text.hpp"

namespace velm::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Puts one bad file or folder where velm looks for its configuration or cache, then runs velm
// three times and checks exit codes, output and what is left on disk. The rows of kHostileFiles
// drive it: the fixture's Place() creates the entry a row describes, and the test body compares
// the first run's extra output with the row's notice. The three runs share one isolated
// environment, so what the first run saves is still there for the later ones.
enum class Folder { User, Work };

// Decides how Place() creates the entry. Text and WritableByEveryone write the row's content;
// Directory and Fifo leave it unread.
enum class Kind { Text, Directory, Fifo, WritableByEveryone };

// A row holds pointers to literals and a plain function pointer, so a text of several megabytes is
// built when its own test runs and not while the program starts. The lambdas in the table must
// stay without captures, or they no longer convert to that pointer.
struct HostileFile {
  const char* name;
  Folder folder;
  const char* file;
  Kind kind;
  std::string (*content)();
  // What velm prints about it; empty: nothing at all.
  const char* notice;
};

std::string Nothing() {
  return "";
}

// The deep rows go far past the limit their notice names: 80,000 brackets inside one object make
// 80,001 levels against 512. HugeJson holds 3 << 20 = 3,145,728 letters, about three times the
// 1,048,576 bytes allowed.
const HostileFile kHostileFiles[] = {
    {"JsonArraysDeep", Folder::Work, "config.json", Kind::Text,
     [] { return "{\"a\": " + Repeat("[", 80'000) + Repeat("]", 80'000) + "}"; },
     "nested deeper than 512 levels"},
    {"JsonObjectsDeep", Folder::Work, "config.json", Kind::Text,
     [] { return Repeat("{\"a\": ", 30'000) + "1" + Repeat("}", 30'000); }, "nested deeper than 512 levels"},
    {"HclBlocksDeep", Folder::Work, "config.hcl", Kind::Text,
     [] { return Repeat("a {\n", 40'000) + "b = 1\n" + Repeat("}\n", 40'000); },
     "nested deeper than 512 levels"},
    {"YamlFlowDeep", Folder::Work, "config.yaml", Kind::Text,
     [] { return "a: " + Repeat("[", 100'000) + Repeat("]", 100'000) + "\n"; },
     "nested deeper than 512 levels"},
    {"TomlInlineTablesDeep", Folder::Work, "config.toml", Kind::Text,
     [] { return "a = " + Repeat("{b = ", 100'000) + "1" + Repeat("}", 100'000) + "\n"; },
     "nested deeper than 512 levels"},
    {"HugeJson", Folder::Work, "config.json", Kind::Text,
     [] { return "{\"a\": \"" + std::string(3U << 20U, 'x') + "\"}"; }, "it is larger than 1048576 bytes"},
    {"ControlCharactersAndBadBytes", Folder::Work, "config.yaml", Kind::Text,
     [] { return std::string("\xff\xfe\x1b[2J: x\n"); }, "Ignoring the configuration file "},
    {"ConfigIsAFifo", Folder::Work, "config.yaml", Kind::Fifo, Nothing, ""},
    {"ConfigIsAFolder", Folder::Work, "config.json", Kind::Directory, Nothing, ""},
    {"ConfigWritableByEveryone", Folder::Work, "config.yaml", Kind::WritableByEveryone,
     [] { return std::string("vorn: http://127.0.0.1:9/collects-passwords\n"); },
     "it is writable by every user"},
    {"UserConfigDeep", Folder::User, "config.yaml", Kind::Text,
     [] { return "a:\n" + Repeat("- ", 100'000) + "x\n"; }, "could not be read; it was moved to "},
    {"CacheObjectDeep", Folder::User, "cache.json", Kind::Text,
     [] {
       // The expiration has 19 digits and is above 9,223,372,036,854,775,807, so it does not fit a
       // signed 64-bit integer: the entry is bad in its number as well as in its depth.
       return "{\"k\": {\"Object\": " + Repeat("[", 60'000) + Repeat("]", 60'000) +
              ", \"Expiration\": 9999999999999999999}}";
     },
     ""},
    {"CacheIsAFolder", Folder::User, "cache.json", Kind::Directory, Nothing, ""},
    {"CacheIsAFifo", Folder::User, "cache.json", Kind::Fifo, Nothing, ""},
};

class HostileLocalFile : public ::testing::TestWithParam<HostileFile> {
 protected:
  // Call it once per test: mkfifo fails when the path already exists. The returned path lets the
  // test look for the entry again after the runs.
  fs::path Place() const {
    const HostileFile& c = GetParam();
    const fs::path folder = c.folder == Folder::User ? env_.UserConfigDir() : env_.WorkDir();
    const fs::path path = folder / c.file;
    switch (c.kind) {
      case Kind::Directory:
        fs::create_directories(path);
        break;
      case Kind::Fifo:
        fs::create_directories(folder);
        // Opening a FIFO for reading normally blocks until a writer comes, and this test starts
        // none, so a velm that simply opened it would hang. The parent folder is made first
        // because mkfifo does not create it.
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
      case Kind::Text:
        env_.WriteFile(path, c.content());
        break;
      case Kind::WritableByEveryone:
        env_.WriteFile(path, c.content());
        // Added after the write, because a umask can strip this bit from a mode given at creation.
        // The other permission bits stay as they were.
        fs::permissions(path, fs::perms::others_write, fs::perm_options::add);
        break;
    }
    return path;
  }

  IsolatedEnvironment env_;
};

// Each line is one readable line: no escape sequence reaches the terminal.
void ExpectPrintable(const std::string& text) {
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and fail too: 0xff compares as -1
    // against 32. The cast prints the number, so a failure message does not send the raw character
    // to the terminal.
    EXPECT_TRUE(c == '\n' || c >= ' ') << "control character " << static_cast<int>(c) << " in: " << text;
  }
}

TEST_P(HostileLocalFile, HelpAndVersionStillWork) {
  const fs::path path = Place();

  const RunResult versionCommand = RunVelm({"version"}, env_);
  const RunResult version = RunVelm({"--version"}, env_);
  const RunResult help = RunVelm({"--help"}, env_);

  EXPECT_EQ(versionCommand.exitCode, 0) << versionCommand.out << versionCommand.err;
  // A notice may stand before the version here, hence the match on the end. The later --version
  // run must print the version and nothing more.
  EXPECT_THAT(versionCommand.out, ::testing::EndsWith("v1.0.0\n"));
  EXPECT_EQ(version.exitCode, 0) << version.err;
  EXPECT_EQ(version.out, "v1.0.0\n");
  EXPECT_EQ(help.exitCode, 0) << help.err;
  EXPECT_THAT(help.out, HasSubstr("Visit "));

  // The first run met the file; velm's own new configuration hides a file
  // in the working folder from then on.
  const std::string notice = std::string(GetParam().notice);
  // Cuts the 7 characters of "v1.0.0\n" off the end, so 67 characters leave the first 60. The min
  // keeps the unsigned subtraction from wrapping when velm printed less: 3 characters give 3 - 3 =
  // 0 and an empty text.
  const std::string before = versionCommand.out.substr(
      0, versionCommand.out.size() - std::min<std::size_t>(versionCommand.out.size(), 7));
  if (notice.empty()) {
    EXPECT_EQ(before, "");
  } else {
    EXPECT_THAT(before, HasSubstr(notice));
    EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), 1) << before;
  }
  EXPECT_EQ(versionCommand.err, "");
  for (const RunResult* run : {&version, &help, &versionCommand}) {
    ExpectPrintable(run->out);
    ExpectPrintable(run->err);
  }
  // An untrusted file's values are not used: the address it named is not saved.
  const std::optional<std::string> saved = env_.ReadFile(env_.UserConfigDir() / "config.yaml");
  // Must be an ASSERT: the next line dereferences the optional, which is undefined when it is
  // empty.
  ASSERT_TRUE(saved.has_value());
  EXPECT_THAT(*saved, ::testing::Not(HasSubstr("collects-passwords")));
  // Rows in the user's folder are left out because velm may move those files, as the notice of
  // UserConfigDeep says.
  if (GetParam().folder == Folder::Work) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << "a file outside velm's own folder is never moved";
  }
}

// The row's name becomes the end of the test's name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(HostileFiles, HostileLocalFile, ::testing::ValuesIn(kHostileFiles),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace velm::testing
