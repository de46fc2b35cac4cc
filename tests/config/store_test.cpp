// Which layer a setting comes from, and which file the search reads.
#include "config/store.hpp"

#include <optional>
#include <string>
#include <vector>

#include "config/fixture.hpp"
#include "config/folders.hpp"
#include "configuration/configuration.hpp"

namespace velm::config::testing {
namespace {

// Checks two separate questions: which of several layers supplies a setting's value, and which
// file on disk the search settles on. Two tables drive the parameterised tests. A precedence row
// switches layers on in the shared store and compares the ways of reading one key, while a search
// row places real files and lets the program's own start-up pick one. The remaining tests pin down
// what those rely on, the variable naming and the folder order.
class ConfigStoreTest : public ConfigFixture {};

// The member defaults describe a run with no layer filled, so a row names just what it adds.
// Designated initialisers must follow the declaration order, so moving a member here can stop the
// table from compiling.
struct PrecedenceCase {
  const char* name;
  bool withDefault = false;
  bool withFile = false;
  std::optional<std::string> environment = std::nullopt;  // VELM_CHANNEL
  bool environmentEnabled = true;
  // Bound and given are separate so that a row can have a flag that exists but was not passed. A
  // row that sets flagGiven alone would change nothing, as the value is read only when the flag is
  // bound.
  bool flagBound = false;
  std::optional<std::string> flagGiven = std::nullopt;
  bool setAtRunTime = false;
  // No value here means Lookup must report the key as missing and AllSettings must leave it out.
  std::optional<std::string> expected = std::nullopt;
  // Describes the winning layer, not the ones that hold a value: the run-time row has both a
  // variable and a flag, yet stays false because the set value hides them.
  bool fromEnvironmentOrFlag = false;
};

const PrecedenceCase kPrecedence[] = {
    {.name = "NoLayerHasTheKey"},
    {.name = "DefaultOnly", .withDefault = true, .expected = "from-default"},
    {.name = "FileBeatsDefault", .withDefault = true, .withFile = true, .expected = "from-file"},
    {.name = "EnvironmentBeatsFile",
     .withDefault = true,
     .withFile = true,
     .environment = "from-env",
     .expected = "from-env",
     .fromEnvironmentOrFlag = true},
    {.name = "EmptyEnvironmentCountsAsUnset",
     .withDefault = true,
     .withFile = true,
     .environment = "",
     .expected = "from-file"},
    {.name = "EmptyEnvironmentFallsBackToTheDefault",
     .withDefault = true,
     .environment = "",
     .expected = "from-default"},
    {.name = "EnvironmentIgnoredUntilEnabled",
     .withFile = true,
     .environment = "from-env",
     .environmentEnabled = false,
     .expected = "from-file"},
    {.name = "GivenFlagBeatsEnvironment",
     .withFile = true,
     .environment = "from-env",
     .flagBound = true,
     .flagGiven = "from-flag",
     .expected = "from-flag",
     .fromEnvironmentOrFlag = true},
    {.name = "FlagNotGivenFallsThrough",
     .withDefault = true,
     .environment = "from-env",
     .flagBound = true,
     .expected = "from-env",
     .fromEnvironmentOrFlag = true},
    {.name = "RunTimeValueBeatsEverything",
     .withDefault = true,
     .withFile = true,
     .environment = "from-env",
     .flagBound = true,
     .flagGiven = "from-flag",
     .setAtRunTime = true,
     .expected = "from-set"},
};

class ConfigPrecedenceTest : public ConfigFixture, public ::testing::WithParamInterface<PrecedenceCase> {};

TEST_P(ConfigPrecedenceTest, HighestLayerWins) {
  const PrecedenceCase& c = GetParam();
  Store& store = Global();
  if (c.withDefault) {
    store.SetDefault("channel", "from-default");
  }
  if (c.withFile) {
    // The key is spelled Channel here, channel for the default and CHANNEL at run time, so the
    // lookups below also prove that each layer folds case when it is filled.
    WriteFile(UserDir() / "config.yaml", "Channel: from-file\n");
    store.SetSearch({UserDir()}, "config");
    ASSERT_TRUE(store.ReadInConfig());
  }
  SetVariable("VELM_CHANNEL", c.environment);
  if (c.environmentEnabled) {
    store.EnableEnvironment("VELM");
  }
  if (c.flagBound) {
    // The store gets a function to ask, not a value. An empty optional from it means the flag was
    // not given, and the search for a value goes on to the environment. The capture copies the
    // optional, so the function does not depend on the row.
    store.BindFlag("channel", [given = c.flagGiven] { return given; });
  }
  if (c.setAtRunTime) {
    store.Set("CHANNEL", "from-set");
  }

  EXPECT_EQ(store.Lookup("channel"), c.expected);
  EXPECT_EQ(store.Lookup("Channel"), c.expected) << "keys are case-insensitive";
  // GetString cannot tell a missing key from an empty one: with no layer filled, Lookup gives
  // nullopt and this gives "".
  EXPECT_EQ(store.GetString("channel"), c.expected.value_or(""));
  EXPECT_EQ(store.ComesFromEnvironmentOrFlag("channel"), c.fromEnvironmentOrFlag);
  const auto all = store.AllSettings();
  // at() throws for an absent key, so contains() is asked first. The merged map must use the
  // lower-case spelling, whichever layer won.
  EXPECT_EQ(all.contains("channel") ? std::optional(all.at("channel")) : std::nullopt, c.expected);
}

// The row's name becomes the end of the test's name, as in HighestLayerWins/DefaultOnly, so it
// must be unique in the table and free of spaces and hyphens.
INSTANTIATE_TEST_SUITE_P(Layers, ConfigPrecedenceTest, ::testing::ValuesIn(kPrecedence),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(ConfigStoreTest, EnvironmentNameUpperCasesAndReplacesHyphens) {
  SetVariable("VELM_MACHINE_ID", "from-env");
  // A decoy: a lookup that upper-cased machine-id but kept its hyphen would find this variable and
  // return "wrong".
  SetVariable("VELM_MACHINE-ID", "wrong");
  Global().EnableEnvironment("VELM");
  EXPECT_EQ(Global().Lookup("machine-id"), "from-env");
}

TEST_F(ConfigStoreTest, ConfigDirsAreUserMachineThenCurrentFolder) {
  const std::vector<config::ConfigDir> folders = config::GetConfigDirs();
  // An assertion that stops the test, because the indexing below would run past a shorter vector.
  ASSERT_EQ(folders.size(), 3U);
  EXPECT_EQ(folders[0].path, UserDir());
  EXPECT_EQ(folders[0].kind, config::DirKind::Global);
  EXPECT_EQ(folders[1].path, MachineDir());
  EXPECT_EQ(folders[1].kind, config::DirKind::System);
  EXPECT_EQ(folders[2].path, LocalDir());
  EXPECT_EQ(folders[2].kind, config::DirKind::Local);
}

enum class Where { User, Machine, Local };

struct PlacedFile {
  Where where;
  const char* name;
};

struct SearchCase {
  const char* name;
  std::vector<PlacedFile> files;
  PlacedFile expected;
};

// Rows list the files to place, then the one that must be read. Folder order is settled before
// format: a config.ini in the user folder wins over a config.json in the machine folder, though
// within one folder the format decides.
const SearchCase kSearches[] = {
    {"UserBeatsMachineAndLocal",
     {{Where::User, "config.yaml"}, {Where::Machine, "config.yaml"}, {Where::Local, "config.yaml"}},
     {Where::User, "config.yaml"}},
    {"MachineBeatsLocal",
     {{Where::Machine, "config.yaml"}, {Where::Local, "config.yaml"}},
     {Where::Machine, "config.yaml"}},
    {"LocalOnlyWhenNoOtherHoldsOne", {{Where::Local, "config.yml"}}, {Where::Local, "config.yml"}},
    {"JsonBeatsYamlInOneFolder",
     {{Where::User, "config.yaml"}, {Where::User, "config.json"}},
     {Where::User, "config.json"}},
    {"EarlierFolderBeatsEarlierFormat",
     {{Where::User, "config.ini"}, {Where::Machine, "config.json"}},
     {Where::User, "config.ini"}},
    {"DotfileIsNotAConfigFile",
     {{Where::User, ".env"}, {Where::Local, "config.yaml"}},
     {Where::Local, "config.yaml"}},
};

class ConfigSearchTest : public ConfigFixture, public ::testing::WithParamInterface<SearchCase> {
 protected:
  [[nodiscard]] fs::path PathOf(const PlacedFile& file) const {
    switch (file.where) {
      case Where::User:
        return UserDir() / file.name;
      case Where::Machine:
        return MachineDir() / file.name;
      case Where::Local:
        return LocalDir() / file.name;
    }
    // Reached by no named enumerator; it gives the function a result after a switch that has no
    // default.
    return {};
  }

  // Every file names its own place in `channel`, in its own format.
  [[nodiscard]] std::string Marker(const PlacedFile& file) const { return PathOf(file).string(); }

  void Place(const PlacedFile& file) const {
    const std::string marker = Marker(file);
    // A leading dot starts a name, not an extension, so extension() is empty for ".env" and ".env"
    // for "config.env". That is why the choice below also compares the whole name.
    const std::string extension = fs::path(file.name).extension().string();
    const std::string text = extension == ".json"  ? R"({"channel": ")" + marker + "\"}"
                             : extension == ".ini" ? "channel = " + marker
                             : extension == ".env" || std::string(file.name) == ".env" ? "CHANNEL=" + marker
                                                                                       : "channel: " + marker;
    WriteFile(PathOf(file), text);
  }
};

TEST_P(ConfigSearchTest, FirstFolderHoldingAFileWins) {
  for (const PlacedFile& file : GetParam().files) {
    Place(file);
  }
  // Taken before start-up runs, because some rows place this very file. Comparing before and after
  // shows whether start-up created one: in LocalOnlyWhenNoOtherHoldsOne it must still be absent.
  const bool userHadYaml = fs::exists(UserDir() / "config.yaml");

  configuration::initConfig("");

  EXPECT_EQ(Global().ConfigFileUsed(), PathOf(GetParam().expected));
  // The value is the path of the file it was written to, so this shows that the contents came from
  // the expected file, beyond the store merely reporting its path.
  EXPECT_EQ(Global().GetString("channel"), Marker(GetParam().expected));
  EXPECT_EQ(fs::exists(UserDir() / "config.yaml"), userHadYaml) << "a readable file needs no save";
}

INSTANTIATE_TEST_SUITE_P(Folders, ConfigSearchTest, ::testing::ValuesIn(kSearches),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace velm::config::testing
