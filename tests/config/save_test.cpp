// Loading at start-up and saving: which file is written, what it holds, and
// that a user's existing file is never lost.
#include <gmock/gmock.h>
#include <sys/file.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/fixture.hpp"
#include "config/store.hpp"
#include "configuration/configuration.hpp"
#include "support/processes.hpp"

namespace velm::config::testing {
namespace {

class ConfigSaveTest : public ConfigFixture {};

std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator promises no order, so the names are sorted to be comparable with a fixed
  // list.
  std::ranges::sort(names);
  return names;
}

// The whole line expected in the log, with the new name formed by adding ".broken" after the old
// extension: config.yaml becomes config.yaml.broken.
std::string SetAsideLine(const fs::path& file) {
  return "Your configuration file " + file.string() + " could not be read; it was moved to " + file.string() +
         ".broken and a new one was written.\n";
}

TEST_F(ConfigSaveTest, FirstRunWritesPrivateConfigYamlInTheUserFolder) {
  RegisterVelmDefaults();

  // An empty name means that no file was asked for, so the usual folders are searched; as they
  // hold nothing, this call also writes the first file.
  configuration::initConfig("");

  const fs::path file = UserDir() / "config.yaml";
  const auto written = SettingsIn(file);
  EXPECT_EQ(written.at("channel"), "latest");
  EXPECT_EQ(written.at("vorn"), settings::ProductionVorn());
  EXPECT_EQ(written.at("registry"), settings::ProductionRegistry());
  EXPECT_EQ(ModeOf(file), 0600U);
  // Nothing below the temporary root's `user` existed, so this run made three levels, `user`
  // included, and each has to be closed to others.
  for (const fs::path& created :
       {UserDir(), UserDir().parent_path(), UserDir().parent_path().parent_path()}) {
    EXPECT_EQ(ModeOf(created), 0700U) << created;
  }
  // The lock file stays behind on purpose: later saves open the same file to wait for each other.
  EXPECT_EQ(Entries(UserDir()), (std::vector<std::string>{"config.lock", "config.yaml"}))
      << "no temporary file is left";
  EXPECT_EQ(Logged(), "");
  EXPECT_EQ(Global().ConfigFileUsed(), std::nullopt) << "the search found nothing to read";
}

struct UnusableOptionCase {
  const char* name;
  // Puts something unusable at the path the option will name, or nothing at all.
  void (*prepare)(const fs::path& named);
};

// "[oops" opens a list that never closes, so the last row is a file that exists but cannot be
// parsed.
const UnusableOptionCase kUnusableOptions[] = {
    {"Missing", [](const fs::path&) {}},
    {"Folder", [](const fs::path& named) { fs::create_directories(named); }},
    {"Unparseable", [](const fs::path& named) { ConfigFixture::WriteFile(named, "channel: [oops\n"); }},
};

class ConfigUnusableOptionTest : public ConfigFixture,
                                 public ::testing::WithParamInterface<UnusableOptionCase> {};

TEST_P(ConfigUnusableOptionTest, WritesConfigYamlInTheUserFolderAndLeavesTheNamedPathAlone) {
  const fs::path named = Root() / "elsewhere" / "custom.yaml";
  GetParam().prepare(named);
  // nullopt for a missing file, so the comparison at the end also proves that the save did not
  // create it.
  const std::optional<std::string> before = ReadFile(named);
  const bool wasFolder = fs::is_directory(named);
  RegisterVelmDefaults();

  // The settings must end up in the user folder: a path the user named by hand is neither replaced
  // nor set aside, even when it is broken.
  configuration::initConfig(named.string());

  EXPECT_EQ(SettingsIn(UserDir() / "config.yaml").at("channel"), "latest");
  EXPECT_EQ(fs::is_directory(named), wasFolder);
  // For a folder, still being a folder is the whole check, since it has no text to compare.
  if (!wasFolder) {
    EXPECT_EQ(ReadFile(named), before);
  }
}

INSTANTIATE_TEST_SUITE_P(ConfigOption, ConfigUnusableOptionTest, ::testing::ValuesIn(kUnusableOptions),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(ConfigSaveTest, UserFileIsUpdatedWhenTheConfigOptionNamesAMissingFile) {
  const fs::path existing = WriteFile(UserDir() / "config.yaml", "token: keep-me\n");

  // The option leads nowhere, so this run may not know of the token in the user's own file. The
  // save has to merge into that file, or "keep-me" would be lost.
  configuration::initConfig((Root() / "missing.yaml").string());
  Global().Set("email", "a@b.c");
  ASSERT_TRUE(configuration::SaveConfig());

  const std::map<std::string, std::string> expected = {{"token", "keep-me"}, {"email", "a@b.c"}};
  EXPECT_EQ(SettingsIn(existing), expected);
  EXPECT_FALSE(fs::exists(existing.string() + ".broken"));
  EXPECT_EQ(Logged(), "");
}

TEST_F(ConfigSaveTest, BrokenFileIsMovedAsideAndReplaced) {
  const std::string broken = "token: [oops\n";
  const fs::path file = WriteFile(UserDir() / "config.yaml", broken);
  // Already in the way, so the newly broken file has to take its place.
  WriteFile(UserDir() / "config.yaml.broken", "an older broken file\n");
  RegisterVelmDefaults();

  configuration::initConfig("");

  EXPECT_EQ(ReadFile(UserDir() / "config.yaml.broken"), broken);
  EXPECT_EQ(SettingsIn(file).at("channel"), "latest");
  // The log is compared as a whole, so the line must appear once and with nothing else around it.
  EXPECT_EQ(Logged(), SetAsideLine(file));
}

TEST_F(ConfigSaveTest, BrokenJsonNoLongerHidesTheNewFile) {
  // The broken file has another extension than the one a first run writes, so writing config.yaml
  // alone would leave two candidates in the folder.
  const fs::path json = WriteFile(UserDir() / "config.json", "{");
  RegisterVelmDefaults();
  configuration::initConfig("");
  ASSERT_FALSE(fs::exists(json));
  EXPECT_EQ(ReadFile(json.string() + ".broken"), "{");

  // A second application with an empty store plays the next start of the program, and Global()
  // means that one from here on. It has to find config.yaml, which it could not if the broken JSON
  // still came first.
  ScopedApp nextRun;
  RegisterVelmDefaults();
  configuration::initConfig("");

  EXPECT_EQ(Global().ConfigFileUsed(), UserDir() / "config.yaml");
  EXPECT_EQ(Global().GetString("channel"), "latest");
}

TEST_F(ConfigSaveTest, SaveReadsTheFileAgainKeepsItsValuesAndMakesItPrivate) {
  const fs::path file = WriteFile(UserDir() / "config.yaml", "email: a@b.c\ntoken: old\n");
  // Mode 0644, readable by everyone, which the save has to narrow to 0600.
  fs::permissions(
      file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  configuration::initConfig("");
  // Plays another process that writes between this one's load and its save. Rewriting an existing
  // file keeps its mode, so the file is still readable by others at this point.
  WriteFile(file, "email: a@b.c\ntoken: old\nmachine-id: written-meanwhile\n");
  Global().Set("token", "new");

  ASSERT_TRUE(configuration::SaveConfig());

  // `token` comes from this run and `machine-id` from the file as it is now, so the save merges
  // into fresh contents and not into what was loaded at the start.
  const std::map<std::string, std::string> expected = {
      {"email", "a@b.c"}, {"token", "new"}, {"machine-id", "written-meanwhile"}};
  EXPECT_EQ(SettingsIn(file), expected);
  EXPECT_EQ(ModeOf(file), 0600U);
  EXPECT_EQ(Entries(UserDir()), (std::vector<std::string>{"config.lock", "config.yaml"}));
}

struct PasswordCase {
  const char* name;
  // The value of VELM_PASSWORD for the run; nullopt leaves it unset.
  std::optional<std::string> environment;
  std::optional<std::string> inFile;
  // What the file holds after the save; nullopt means no password key at all.
  std::optional<std::string> written;
};

// In the second row the run uses "for-this-run", yet the file must still say "kept": a password
// from the environment is meant for one run and never reaches the disk.
const PasswordCase kPasswords[] = {
    {"FromEnvironmentOnlyIsNotWritten", "secret", std::nullopt, std::nullopt},
    {"FromFileIsKeptUnderEnvironment", "for-this-run", "kept", "kept"},
    {"FromFileIsKept", std::nullopt, "kept", "kept"},
};

class ConfigPasswordTest : public ConfigFixture, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(ConfigPasswordTest, OnlyAStoredPasswordIsWrittenBack) {
  const PasswordCase& c = GetParam();
  const fs::path file = WriteFile(UserDir() / "config.yaml",
                                  "email: a@b.c\n" + (c.inFile ? "password: " + *c.inFile + "\n" : ""));
  SetVariable("VELM_PASSWORD", c.environment);
  // A contrast to the password: this value also comes from the environment but is expected in the
  // file.
  SetVariable("VELM_CHANNEL", "next");
  RegisterVelmDefaults();
  configuration::initConfig("");
  // Makes sure the environment really won over the file; otherwise the checks after the save would
  // prove nothing.
  ASSERT_EQ(Global().Lookup("password"), c.environment ? c.environment : c.inFile);

  ASSERT_TRUE(configuration::SaveConfig());

  const auto written = SettingsIn(file);
  EXPECT_EQ(written.contains("password") ? std::optional(written.at("password")) : std::nullopt, c.written);
  EXPECT_EQ(written.at("channel"), "next") << "other values from the environment are saved";
}

INSTANTIATE_TEST_SUITE_P(Save, ConfigPasswordTest, ::testing::ValuesIn(kPasswords),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// One file per format, holding the user's email and another tool's nested
// setting, as a person writes them.
struct FormatSample {
  const char* name;
  const char* content;
};

// The content differs only in notation. The dotenv names in capitals read as `email` and
// `server.port` like the others, so one expected map fits each row.
const FormatSample kFormatSamples[] = {
    {"config.json", R"({"email": "a@b.c", "server": {"port": 8080}})"},
    {"config.toml", "email = 'a@b.c'\n[server]\nport = 8080\n"},
    {"config.yaml", "email: a@b.c\nserver:\n  port: 8080\n"},
    {"config.yml", "email: a@b.c\nserver:\n  port: 8080\n"},
    {"config.properties", "email=a@b.c\nserver.port=8080\n"},
    {"config.props", "email=a@b.c\nserver.port=8080\n"},
    {"config.prop", "email=a@b.c\nserver.port=8080\n"},
    {"config.hcl", "email = \"a@b.c\"\nserver {\n  port = 8080\n}\n"},
    {"config.tfvars", "email = \"a@b.c\"\nserver = { port = 8080 }\n"},
    {"config.dotenv", "EMAIL=a@b.c\nSERVER.PORT=8080\n"},
    {"config.env", "EMAIL=a@b.c\nSERVER.PORT=8080\n"},
    {"config.ini", "email = a@b.c\n[server]\nport = 8080\n"},
};

// Turns "config.json" into "json", because a test name may not hold a dot; the names stay unique
// as each row has its own extension.
std::string NameOf(const ::testing::TestParamInfo<FormatSample>& info) {
  return fs::path(info.param.name).extension().string().substr(1);
}

class ConfigReadFormatTest : public ConfigFixture, public ::testing::WithParamInterface<FormatSample> {};

TEST_P(ConfigReadFormatTest, SaveWritesTheFileItReadInItsOwnFormatKeepingTheRest) {
  const fs::path file = WriteFile(UserDir() / GetParam().name, GetParam().content);
  configuration::initConfig("");
  // The one change of this run; the other two keys must survive the save by themselves.
  Global().Set("token", "t1");

  ASSERT_TRUE(configuration::SaveConfig());

  const std::map<std::string, std::string> expected = {
      {"email", "a@b.c"}, {"server.port", "8080"}, {"token", "t1"}};
  EXPECT_EQ(SettingsIn(file), expected);
  EXPECT_EQ(ModeOf(file), 0600U);
  EXPECT_EQ(Logged(), "");
  // Also shows that no config.yaml appears beside a file of another format.
  EXPECT_THAT(Entries(UserDir()), ::testing::UnorderedElementsAre("config.lock", GetParam().name));
}

INSTANTIATE_TEST_SUITE_P(Save, ConfigReadFormatTest, ::testing::ValuesIn(kFormatSamples), NameOf);

// A save that cannot happen says why and leaves the file as it was.
class ConfigReadOnlyFolderTest : public ConfigFixture, public ::testing::WithParamInterface<FormatSample> {};

TEST_P(ConfigReadOnlyFolderTest, SaveFailsAndTheFileStays) {
  // Permission bits do not stop root, so the save would succeed and the test would fail for no
  // good reason.
  if (::geteuid() == 0) {
    GTEST_SKIP() << "the administrator writes into read-only folders";
  }
  const fs::path file = WriteFile(UserDir() / GetParam().name, GetParam().content);
  configuration::initConfig("");  // takes the lock file, which a read-only folder could not hold
  // The files inside can still be opened, but nothing can be created, renamed or removed in the
  // folder.
  fs::permissions(UserDir(), fs::perms::owner_read | fs::perms::owner_exec);
  Global().Set("token", "t1");

  const Status saved = configuration::SaveConfig();

  // Undone before the first ASSERT, which would leave the test at once; the fixture could not
  // empty a read-only folder.
  fs::permissions(UserDir(), fs::perms::owner_all);
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error().Text(), ::testing::HasSubstr("Permission denied"));
  // The original text, not just the same settings: a failed save may not have touched the file at
  // all.
  EXPECT_EQ(ReadFile(file), GetParam().content);
  EXPECT_THAT(Entries(UserDir()), ::testing::UnorderedElementsAre("config.lock", GetParam().name));
}

INSTANTIATE_TEST_SUITE_P(Save, ConfigReadOnlyFolderTest, ::testing::ValuesIn(kFormatSamples), NameOf);

struct FailedSaveCase {
  const char* name;
  // Gets the fixture because the paths are known only once SetUp has run.
  void (*prepare)(ConfigFixture& world);
};

// A target or folder that everyone may write to is refused, since others could change or swap what
// is stored there. The last row fails on the value and not on the file: INI has no way to hold a
// line end.
const FailedSaveCase kFailedSaves[] = {
    {"TargetIsAFolder",
     [](ConfigFixture& world) { fs::create_directories(world.UserDir() / "config.yaml"); }},
    {"TargetWritableByEveryone",
     [](ConfigFixture& world) {
       const fs::path file = ConfigFixture::WriteFile(world.UserDir() / "config.yaml", "email: a@b.c\n");
       fs::permissions(file, fs::perms::others_write, fs::perm_options::add);
     }},
    {"UserFolderWritableByEveryone",
     [](ConfigFixture& world) {
       fs::create_directories(world.UserDir());
       fs::permissions(world.UserDir(), fs::perms::others_all, fs::perm_options::add);
     }},
    {"ValueTheFileCannotHold",
     [](ConfigFixture& world) {
       ConfigFixture::WriteFile(world.UserDir() / "config.ini", "email = a@b.c\n");
       // Set in memory before the file is read, and still the value to be saved afterwards, as a
       // value set by the program outranks one from the file.
       Global().Set("email", "two\nlines");
     }},
};

class ConfigFailedSaveTest : public ConfigFixture, public ::testing::WithParamInterface<FailedSaveCase> {};

TEST_P(ConfigFailedSaveTest, SaysWhyAndChangesNothing) {
  GetParam().prepare(*this);
  // Done by hand because initConfig would itself write a missing configuration, and the save under
  // test would no longer be the first.
  Global().SetSearch({UserDir()}, "config");
  (void)Global().ReadInConfig();
  // Taken after `prepare`, so it holds what the row put there and nothing from the save.
  const auto before = Entries(UserDir());
  Global().Set("token", "t1");

  const Status saved = configuration::SaveConfig();

  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error().Text(), ::testing::HasSubstr(UserDir().string()));
  auto after = Entries(UserDir());
  // The attempt may create the lock file before it fails, and that does not count as a change.
  std::erase(after, "config.lock");
  EXPECT_EQ(after, before) << "nothing moved, nothing left behind";
  EXPECT_EQ(Logged(), "");
}

INSTANTIATE_TEST_SUITE_P(Save, ConfigFailedSaveTest, ::testing::ValuesIn(kFailedSaves),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Two first runs at once: the second read found nothing, the first then wrote
// its file. The second save judges files only under the lock, after reading
// again, so it keeps that valid file instead of setting it aside as broken.
TEST_F(ConfigSaveTest, ASecondFirstRunKeepsTheFileTheFirstOneJustWrote) {
  RegisterVelmDefaults();
  Global().SetSearch({UserDir(), LocalDir()}, "config");
  // This application now believes that there is no configuration file.
  ASSERT_FALSE(Global().ReadInConfig());
  {
    // Becomes the current application until the closing brace, so the calls in this block go to
    // the other run's store.
    ScopedApp firstRun;
    RegisterVelmDefaults();
    Global().Set("machine-id", "from-the-first-run");
    // Finds no file and therefore writes one, with the machine id that was set just before.
    configuration::initConfig("");
  }
  ASSERT_EQ(SettingsIn(UserDir() / "config.yaml").at("machine-id"), "from-the-first-run");

  // Back in the outer application, whose search result is out of date by now.
  ASSERT_TRUE(configuration::SaveConfig());

  EXPECT_FALSE(fs::exists(UserDir() / "config.yaml.broken"));
  EXPECT_EQ(SettingsIn(UserDir() / "config.yaml").at("machine-id"), "from-the-first-run");
  EXPECT_EQ(Logged(), "");
}

// Two first runs each made a machine id: the one saved first stays, and the
// later run takes it over, so their sessions carry the same id.
TEST_F(ConfigSaveTest, TheMachineIdSavedFirstStays) {
  RegisterVelmDefaults();
  configuration::initConfig("");
  // Set only in memory, after the first file was written, so the two runs now disagree.
  Global().Set("machine-id", "made-by-the-second-run");
  {
    ScopedApp firstRun;
    RegisterVelmDefaults();
    configuration::initConfig("");
    Global().Set("machine-id", "made-by-the-first-run");
    ASSERT_TRUE(configuration::SaveConfig());
  }

  ASSERT_TRUE(configuration::SaveConfig());

  EXPECT_EQ(SettingsIn(UserDir() / "config.yaml").at("machine-id"), "made-by-the-first-run");
  // The store takes over the saved id as well. This is the opposite of `token`, where the value
  // set in memory wins over the one in the file.
  EXPECT_EQ(Global().GetString("machine-id"), "made-by-the-first-run");
}

// Whether some lock request on `file` is waiting: the kernel lists waiters
// with "->" in /proc/locks, by device and inode.
bool SomeoneWaitsToLock(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    return false;
  }
  // The kernel writes device and inode as major:minor:inode with a blank after it, so the colon
  // and blank keep inode 123 from matching 4123 or 1234.
  const std::string inode = ":" + std::to_string(info.st_ino) + " ";
  std::istringstream locks(ConfigFixture::ReadFile("/proc/locks").value_or(""));
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST_F(ConfigSaveTest, ASaveWaitsForTheLockAnotherVelmHolds) {
  RegisterVelmDefaults();
  configuration::initConfig("");
  const fs::path lockFile = UserDir() / "config.lock";
  // A flock lock belongs to the open file description, so this separate open blocks the save's own
  // lock even though both are in one process.
  const int held = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  Global().Set("token", "t1");
  // Atomic because the saving thread writes it while the test reads it.
  std::atomic<bool> saved = false;
  std::thread save([&saved] { saved = configuration::SaveConfig().has_value(); });

  // Once the kernel lists a waiter, the save has reached the lock. Without this wait the next two
  // checks could pass merely because the thread had not started yet.
  ASSERT_TRUE(velm::testing::PollUntil([&] { return SomeoneWaitsToLock(lockFile); }));
  EXPECT_FALSE(saved);
  EXPECT_FALSE(SettingsIn(UserDir() / "config.yaml").contains("token"));
  ::flock(held, LOCK_UN);
  // After the join the save has finished, so its result and the file can be read.
  save.join();
  ::close(held);
  EXPECT_TRUE(saved);
  EXPECT_EQ(SettingsIn(UserDir() / "config.yaml").at("token"), "t1");
}

// The issue's case: a project's config.json that another tool reads.
TEST_F(ConfigSaveTest, TokenSavedIntoAProjectFileKeepsItsKeysAndSaysWhere) {
  // The fixture's current folder is LocalDir, so this is found as the configuration of the project
  // one works in.
  const fs::path file = WriteFile(LocalDir() / "config.json", R"({"server": {"port": 8080}})");
  configuration::initConfig("");
  ASSERT_EQ(Global().ConfigFileUsed(), file);
  Global().Set("token", "t1");

  ASSERT_TRUE(configuration::SaveConfig());

  // Parsed as JSON and not with SettingsIn, which turns every value into text: the port must still
  // be the number 8080 for the other tool.
  const auto written = nlohmann::json::parse(*ReadFile(file));
  EXPECT_EQ(written["server"]["port"], 8080) << written.dump();
  EXPECT_EQ(written["token"], "t1");
  EXPECT_EQ(Logged(),
            "Your login token was saved in " + file.string() +
                ", outside your user configuration folder: keep that file out of version control.\n");
}

TEST_F(ConfigSaveTest, ABrokenFileOutsideTheUserFolderIsIgnoredWithOneLine) {
  // 1,001 opening brackets and one closing bracket, 1,002 bytes in all: past the limit of 512
  // levels, so it is refused for its depth.
  const fs::path file = WriteFile(LocalDir() / "config.json", "[" + std::string(1000, '[') + "]");
  RegisterVelmDefaults();

  configuration::initConfig("");

  EXPECT_EQ(ReadFile(file)->size(), 1002U) << "left as it was";
  // Unlike a broken file in the user folder, this one belongs to the project, so it stays where it
  // is and the settings are written to the user folder.
  EXPECT_EQ(SettingsIn(UserDir() / "config.yaml").at("channel"), "latest");
  EXPECT_EQ(Logged(), "Ignoring the configuration file " + file.string() +
                          ": the JSON text is nested deeper than 512 levels.\n");
}

TEST_F(ConfigSaveTest, FolderThatCannotBeCreatedIsUnrecoverableButTheRunGoesOn) {
  // A plain file where a folder is needed, so creating anything below it fails with "Not a
  // directory", even for root.
  WriteFile(Root() / "a-file", "");
  SetVariable("XDG_CONFIG_HOME", (Root() / "a-file" / "below").string());
  RegisterVelmDefaults();

  configuration::initConfig("");

  // Reads the flag and clears it in one step, so the expected error is not left standing when the
  // application is torn down.
  EXPECT_TRUE(App::Current().HasEncounteredUnrecoverableError.exchange(false));
  EXPECT_EQ(Logged(), "mkdir " + (Root() / "a-file").string() + ": Not a directory\n");
  // The defaults still answer, so a command can do its work without a configuration file.
  EXPECT_EQ(Global().GetString("channel"), "latest");
}

}  // namespace
}  // namespace velm::config::testing
