// The working directory a command gets, and the instance names of the
// configured services.
#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "app/working_directory.hpp"
#include "config/fixture.hpp"
#include "config/store.hpp"
#include "configuration/configuration.hpp"
#include "core/settings.hpp"

namespace velm::config::testing {
namespace {

struct WorkingDirectoryCase {
  const char* name;
  // nullopt stands for a command called without a folder.
  std::optional<std::string> argument;
  std::string expected;
  bool belowCurrentFolder;  // `expected` is relative to the current folder
};

// The fixture creates none of `my-app`, `a` or `b`, so a folder need not exist to be resolved.
// Paths are cleaned all the same: `a/../b` becomes `b`, and `/x/y/../z/` becomes `/x/z` without
// its trailing slash.
const WorkingDirectoryCase kWorkingDirectories[] = {
    {"NoArgument", std::nullopt, "", true},
    {"Relative", "my-app", "my-app", true},
    {"RelativeWithTrailingSlash", "my-app/", "my-app", true},
    {"Dot", ".", "", true},
    {"UpAndDown", "a/../b", "b", true},
    {"Absolute", "/other/place", "/other/place", false},
    {"AbsoluteIsCleaned", "/x/y/../z/", "/x/z", false},
};

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in Test a second time.
class ConfigWorkingDirectoryTest : public ConfigFixture,
                                   public ::testing::WithParamInterface<WorkingDirectoryCase> {};

TEST_P(ConfigWorkingDirectoryTest, ResolvesAgainstTheCurrentFolder) {
  const WorkingDirectoryCase& c = GetParam();
  // An empty `expected` is handled apart because joining a path with an empty one appends a slash,
  // giving `work/` instead of `work`.
  const fs::path expected = !c.belowCurrentFolder ? fs::path(c.expected)
                            : c.expected.empty()  ? LocalDir()
                                                  : LocalDir() / c.expected;

  const auto resolved = app::findWorkingDirectory(c.argument);

  ASSERT_TRUE(resolved) << resolved.error().Text();
  // Compared as text, which is stricter than comparing paths: path equality treats `a//b` and
  // `a/b` as the same.
  EXPECT_EQ(resolved->string(), expected.string());
}

INSTANTIATE_TEST_SUITE_P(Arguments, ConfigWorkingDirectoryTest, ::testing::ValuesIn(kWorkingDirectories),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

std::string Upper(std::string text) {
  // toupper is undefined for negative values, so each character goes in as unsigned char.
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

struct ChannelCase {
  const char* name;
  const char* key;
  // Functions, so that the settings are asked for while the test runs and not while this static
  // table is being filled.
  std::string (*value)();
  std::string (*expected)();
};

// Only an exact match earns a short name. One more slash or other capitals make it a different
// address, and that comes back unchanged, as the custom address does.
const ChannelCase kChannels[] = {
    {"LocalVorn", kVorn, [] { return settings::LocalVorn(); }, [] { return std::string("local"); }},
    {"ProductionVorn", kVorn, [] { return settings::ProductionVorn(); },
     [] { return std::string("production"); }},
    {"VornWithExtraSlashIsItsOwnName", kVorn, [] { return settings::ProductionVorn() + "/"; },
     [] { return settings::ProductionVorn() + "/"; }},
    {"OtherVorn", kVorn, [] { return std::string("https://vorn.example/dev"); },
     [] { return std::string("https://vorn.example/dev"); }},
    {"ProductionRegistry", kRegistry, [] { return settings::ProductionRegistry(); },
     [] { return std::string("production"); }},
    {"StagingRegistry", kRegistry, [] { return settings::StagingRegistry(); },
     [] { return std::string("staging"); }},
    {"RegistryInOtherCaseIsItsOwnName", kRegistry, [] { return Upper(settings::ProductionRegistry()); },
     [] { return Upper(settings::ProductionRegistry()); }},
};

class ConfigChannelTest : public ConfigFixture, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(ConfigChannelTest, NamesTheInstanceOrKeepsTheAddress) {
  Global().Set(GetParam().key, GetParam().value());
  // Converted to std::string so that the keys are compared by their text and not as pointers.
  const std::string name = std::string(GetParam().key) == kVorn ? configuration::getVornChannel()
                                                                : configuration::getRegistryChannel();
  EXPECT_EQ(name, GetParam().expected());
}

INSTANTIATE_TEST_SUITE_P(Settings, ConfigChannelTest, ::testing::ValuesIn(kChannels),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace velm::config::testing
