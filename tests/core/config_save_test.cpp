// Loading at start-up and saving: which file is written, what it holds, and
// that a user's existing file is never lost.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "config_fixture.hpp"

namespace velm::core::config::testing {
namespace {

// The tests share one order: prepare files and variables, register defaults if they matter, call
// initConfig, perhaps change a value and call SaveConfig, then read the folder and the log back.
class ConfigSaveTest : public ConfigFixture {};

std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".lock") {  // the lock of concurrent saves stays
      names.push_back(entry.path().filename().string());
    }
  }
  // A directory iterator gives names in no fixed order, so they are sorted to be comparable with a
  // literal list.
  std::ranges::sort(names);
  return names;
}

// The suffix is added to the full file name: config.yaml becomes config.yaml.broken and keeps its
// own extension.
std::string SetAsideLine(const fs::path& file) {
  return "Your configuration file " + file.string() + " could not be read; it was moved to " + file.string() +
         ".broken and a new one was written.\n";
}

TEST_F(ConfigSaveTest, FirstRunWritesPrivateConfigYamlInTheUserFolder) {
  // Registered before initConfig, because these defaults are what the new file is filled with.
  RegisterVelmDefaults();

  initConfig("");

  const fs::path file = UserDir() / "config.yaml";
  const auto written = SettingsIn(file);
  EXPECT_EQ(written.at("channel"), "latest");
  EXPECT_EQ(written.at("vorn"), settings::ProductionVorn());
  EXPECT_EQ(written.at("registry"), settings::ProductionRegistry());
  EXPECT_EQ(ModeOf(file), 0600U);
  // The folder and the two levels above it are checked, as the first run has to create the parents
  // as well and they must be just as private.
  for (const fs::path& created :
       {UserDir(), UserDir().parent_path(), UserDir().parent_path().parent_path()}) {
    EXPECT_EQ(ModeOf(created), 0700U) << created;
  }
  EXPECT_EQ(Entries(UserDir()), std::vector<std::string>{"config.yaml"}) << "no temporary file is left";
  EXPECT_EQ(Logged(), "");
  EXPECT_EQ(Global().ConfigFileUsed(), std::nullopt) << "the search found nothing to read";
}

struct UnusableOptionCase {
  const char* name;
  // Puts the named path into the state under test before initConfig sees it. A plain function
  // pointer is enough because the lambdas capture nothing.
  void (*prepare)(const fs::path& named);
};

const UnusableOptionCase kUnusableOptions[] = {
    {"Missing", [](const fs::path&) {}},
    {"Folder", [](const fs::path& named) { fs::create_directories(named); }},
    {"Unparseable", [](const fs::path& named) { ConfigFixture::WriteFile(named, "channel: [oops\n"); }},
};

// The fixture already brings gtest's Test base, so the parameter comes through WithParamInterface;
// TestWithParam would add a second one.
class ConfigUnusableOptionTest : public ConfigFixture,
                                 public ::testing::WithParamInterface<UnusableOptionCase> {};

TEST_P(ConfigUnusableOptionTest, WritesConfigYamlInTheUserFolderAndLeavesTheNamedPathAlone) {
  const fs::path named = Root() / "elsewhere" / "custom.yaml";
  GetParam().prepare(named);
  // Taken before initConfig runs, so that the comparison at the end shows whether the run touched
  // the path.
  const std::optional<std::string> before = ReadFile(named);
  const bool wasFolder = fs::is_directory(named);
  RegisterVelmDefaults();

  initConfig(named.string());

  EXPECT_EQ(SettingsIn(UserDir() / "config.yaml").at("channel"), "latest");
  EXPECT_EQ(fs::is_directory(named), wasFolder);
  // A folder has no content to compare; that it is still a folder was checked just above.
  if (!wasFolder) {
    EXPECT_EQ(ReadFile(named), before);
  }
}

INSTANTIATE_TEST_SUITE_P(ConfigOption, ConfigUnusableOptionTest, ::testing::ValuesIn(kUnusableOptions),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The option points elsewhere, so the user's config.yaml is never loaded and has to be moved aside
// before the new file takes its place. The second save must not move anything: it would put this
// run's own file over the .broken copy and lose keep-me.
TEST_F(ConfigSaveTest, UserFileIsKeptWhenTheConfigOptionNamesAMissingFile) {
  const fs::path existing = WriteFile(UserDir() / "config.yaml", "token: keep-me\n");

  initConfig((Root() / "missing.yaml").string());
  Global().Set("email", "a@b.c");
  SaveConfig();  // a later save in the same run replaces only what this run wrote

  EXPECT_EQ(ReadFile(existing.string() + ".broken"), "token: keep-me\n");
  EXPECT_EQ(SettingsIn(existing).at("email"), "a@b.c");
  // Exactly one line is expected; a second one would mean that the later save had set a file aside
  // again.
  EXPECT_EQ(Logged(), SetAsideLine(existing));
}

TEST_F(ConfigSaveTest, BrokenFileIsMovedAsideAndReplaced) {
  const std::string broken = "token: [oops\n";
  const fs::path file = WriteFile(UserDir() / "config.yaml", broken);
  // An older set-aside file is already there. The newer broken file replaces it, so .broken ends
  // up with the text of this run's file.
  WriteFile(UserDir() / "config.yaml.broken", "an older broken file\n");
  RegisterVelmDefaults();

  initConfig("");

  EXPECT_EQ(ReadFile(UserDir() / "config.yaml.broken"), broken);
  EXPECT_EQ(SettingsIn(file).at("channel"), "latest");
  EXPECT_EQ(Logged(), SetAsideLine(file));
}

TEST_F(ConfigSaveTest, BrokenJsonNoLongerHidesTheNewFile) {
  const fs::path json = WriteFile(UserDir() / "config.json", "{");
  RegisterVelmDefaults();
  initConfig("");
  // Left in place, the unreadable config.json could be found again by the next search, ahead of
  // the new config.yaml.
  ASSERT_FALSE(fs::exists(json));
  EXPECT_EQ(ReadFile(json.string() + ".broken"), "{");

  // A fresh application state plays the next start, so the values below have to come from a new
  // initConfig and not from the first one.
  ScopedApp nextRun;
  RegisterVelmDefaults();
  initConfig("");

  EXPECT_EQ(Global().ConfigFileUsed(), UserDir() / "config.yaml");
  EXPECT_EQ(Global().GetString("channel"), "latest");
}

TEST_F(ConfigSaveTest, SaveReadsTheFileAgainKeepsItsValuesAndMakesItPrivate) {
  const fs::path file = WriteFile(UserDir() / "config.yaml", "email: a@b.c\ntoken: old\n");
  // These bits make 0644, so the 0600 found at the end must come from the save.
  fs::permissions(
      file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  initConfig("");
  // Plays another process that writes between loading and saving. This run never loaded
  // machine-id, so it survives only if SaveConfig reads the file again.
  WriteFile(file, "email: a@b.c\ntoken: old\nmachine-id: written-meanwhile\n");
  Global().Set("token", "new");

  SaveConfig();

  // The value set in this run wins over the file's old token. No defaults are registered in this
  // test, so the file must hold exactly these three settings.
  const std::map<std::string, std::string> expected = {
      {"email", "a@b.c"}, {"token", "new"}, {"machine-id", "written-meanwhile"}};
  EXPECT_EQ(SettingsIn(file), expected);
  EXPECT_EQ(ModeOf(file), 0600U);
  EXPECT_EQ(Entries(UserDir()), std::vector<std::string>{"config.yaml"});
}

struct PasswordCase {
  const char* name;
  // In these three fields an empty optional means absent: the variable is unset, the file has no
  // password line, or the saved file must not have one.
  std::optional<std::string> environment;
  std::optional<std::string> inFile;
  std::optional<std::string> written;
};

// In the second row both sources exist: for-this-run is the value in use, yet kept is what must be
// in the file after the save.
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
  SetVariable("VELM_CHANNEL", "next");
  RegisterVelmDefaults();
  initConfig("");
  // Makes sure the environment really overrides the file first; otherwise the check after the save
  // would prove nothing.
  ASSERT_EQ(Global().Lookup("password"), c.environment ? c.environment : c.inFile);

  SaveConfig();

  const auto written = SettingsIn(file);
  // A missing key is turned into an empty optional, so one comparison covers both the kept and the
  // unwritten password.
  EXPECT_EQ(written.contains("password") ? std::optional(written.at("password")) : std::nullopt, c.written);
  EXPECT_EQ(written.at("channel"), "next") << "other values from the environment are saved";
}

INSTANTIATE_TEST_SUITE_P(Save, ConfigPasswordTest, ::testing::ValuesIn(kPasswords),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct ReadFormatCase {
  const char* name;
  const char* content;
  bool writable;
};

// The ini row can be read but not written, so its save has to fail and leave the file untouched.
const ReadFormatCase kReadFormats[] = {
    {"config.json", R"({"email": "a@b.c"})", true},
    {"config.toml", "email = 'a@b.c'", true},
    {"config.ini", "email = a@b.c\n", false},
};

class ConfigReadFormatTest : public ConfigFixture, public ::testing::WithParamInterface<ReadFormatCase> {};

TEST_P(ConfigReadFormatTest, SaveKeepsTheFormatOfTheFileItRead) {
  const fs::path file = WriteFile(UserDir() / GetParam().name, GetParam().content);
  initConfig("");
  Global().Set("token", "t1");

  SaveConfig();

  if (GetParam().writable) {
    const std::map<std::string, std::string> expected = {{"email", "a@b.c"}, {"token", "t1"}};
    EXPECT_EQ(SettingsIn(file), expected);
    EXPECT_EQ(Logged(), "");
  } else {
    EXPECT_EQ(ReadFile(file), GetParam().content);
    EXPECT_TRUE(Logged().starts_with("Error writing initial config. ")) << Logged();
  }
  // No config.yaml may appear beside the file that was read, not even when its format cannot be
  // written.
  EXPECT_EQ(Entries(UserDir()), std::vector<std::string>{GetParam().name});
}

INSTANTIATE_TEST_SUITE_P(Save, ConfigReadFormatTest, ::testing::ValuesIn(kReadFormats),
                         [](const auto& testInfo) {
                           // A test name may not contain a dot, so config.json is cut to .json and
                           // then to json.
                           return fs::path(testInfo.param.name).extension().string().substr(1);
                         });

TEST_F(ConfigSaveTest, FolderThatCannotBeCreatedIsUnrecoverableButTheRunGoesOn) {
  // A plain file where a folder is needed makes mkdir fail even for root, which a folder without
  // write permission would not.
  WriteFile(Root() / "a-file", "");
  SetVariable("XDG_CONFIG_HOME", (Root() / "a-file" / "below").string());
  RegisterVelmDefaults();

  initConfig("");

  // Reads the flag and clears it in one step, so the mark does not outlast this check.
  EXPECT_TRUE(App::Current().HasEncounteredUnrecoverableError.exchange(false));
  EXPECT_EQ(Logged(), "mkdir " + (Root() / "a-file").string() + ": Not a directory\n");
  EXPECT_EQ(Global().GetString("channel"), "latest");
}

}  // namespace
}  // namespace velm::core::config::testing
