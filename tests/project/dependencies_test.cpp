// Asking the project's build tools where an installed package lies, with a
// fake yarn on PATH.
#include "project/dependencies.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/errors.hpp"
#include "support/fake_tools.hpp"
#include "support/scoped_environment.hpp"
#include "support/temp_folder.hpp"

namespace velm::project {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using velm::testing::FakeRule;

// The arguments yarn is expected to get. The fake's rules use them, and the first test also
// compares them with the recorded call.
const std::vector<std::string> kResolveElectron = {"run",     "vantile-build-tools",  "-s", "--",
                                                   "resolve", "electron/package.json"};

// Runs the lookup in a temporary project whose PATH leads only to the fake tools, so a yarn
// installed on the machine can't answer.
class ResolvePackageTest : public ::testing::Test {
 protected:
  // Scripts one answer and asks at once; a test may call it repeatedly, and the calls add up in
  // the fake's record.
  Result<fs::path> Resolve(const FakeRule& answer) {
    fakes_.Script("yarn", {answer});
    return resolveNodePackageLocation(temp_.Path(), "electron");
  }

  // Must stay the first member: the two below build their paths from it, and as members are
  // destroyed in reverse order, PATH is put back before the folder goes.
  velm::testing::TempFolder temp_;
  velm::testing::FakeTools fakes_{temp_.Path() / "bin", temp_.Path() / "fakes", VELM_FAKE_TOOL, ""};
  velm::testing::ScopedEnvironment path_{{{"PATH", (temp_.Path() / "bin").string()}}};
};

TEST_F(ResolvePackageTest, GivesTheFolderOfThePackageJsonTheToolsName) {
  // The answer may or may not end in a newline, which must not become part of the path.
  for (const std::string& out : {std::string("/p/node_modules/electron/package.json"),
                                 std::string("/p/node_modules/electron/package.json\n")}) {
    Result<fs::path> location = Resolve({.args = kResolveElectron, .out = out});
    ASSERT_TRUE(location.has_value()) << location.error().Text();
    EXPECT_EQ(*location, "/p/node_modules/electron");
  }
  const std::vector<velm::testing::CallRecord> calls = fakes_.Calls("yarn");
  // Two rounds of the loop, two recorded calls: the second lookup asked yarn again.
  ASSERT_EQ(calls.size(), 2U);
  EXPECT_EQ(calls[0].args, kResolveElectron);
  // The tool has to run in the project's folder, as that is where the package is to be looked up.
  EXPECT_EQ(fs::path(calls[0].cwd), temp_.Path());
}

TEST_F(ResolvePackageTest, NotFoundNamesThePackage) {
  // Exit code 1 with this output becomes a message of its own that names the package, unlike the
  // exit code 3 below.
  Result<fs::path> location = Resolve({.args = kResolveElectron, .out = "not found", .exitCode = 1});
  ASSERT_FALSE(location.has_value());
  EXPECT_EQ(location.error().Text(), "Could not find package electron");
}

TEST_F(ResolvePackageTest, FailuresAndUnusableAnswersAreErrors) {
  struct Case {
    FakeRule answer;
    std::string text;
    bool unusable;  // the tools answered, but not with a usable location
  };
  // In the first row the path itself would do, but the exit status decides. The others exit with 0
  // and fail on the content: a relative path, nothing at all, and a path with control characters.
  // The message leaves those out, so the escape and bell bytes are missing from the expected text.
  const Case cases[] = {
      {{.args = kResolveElectron, .out = "/p/electron/package.json", .exitCode = 3}, "exit status 3", false},
      {{.args = kResolveElectron, .out = "electron/package.json\n"},
       R"(no usable location for electron: "electron/package.json" is not an absolute path)",
       true},
      {{.args = kResolveElectron, .out = ""},
       R"(no usable location for electron: "" is not an absolute path)",
       true},
      {{.args = kResolveElectron, .out = "/p/\x1b]0;title\x07/package.json"},
       R"(no usable location for electron: "/p/]0;title/package.json" holds control characters)",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.out);
    Result<fs::path> location = Resolve(c.answer);
    ASSERT_FALSE(location.has_value());
    EXPECT_THAT(location.error().Text(), HasSubstr(c.text));
    // Only a bad answer carries this error; a failed run doesn't, so callers can tell the two
    // apart.
    EXPECT_EQ(location.error().Is(UnusableLocationError), c.unusable);
  }
}

TEST_F(ResolvePackageTest, AMissingYarnIsAnError) {
  // With PATH reduced to the fake folder, removing the fake leaves no yarn to start.
  fakes_.Remove("yarn");
  EXPECT_FALSE(resolveNodePackageLocation(temp_.Path(), "electron").has_value());
}

}  // namespace
}  // namespace velm::project
