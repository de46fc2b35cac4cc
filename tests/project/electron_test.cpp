// The Electron version a project asks for, and the registry file it names.
#include "project/electron.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/errors.hpp"
#include "support/temp_folder.hpp"

namespace velm::project {
namespace {

TEST(ElectronTest, TheResourceNameKeepsTheVersionAsWritten) {
  EXPECT_EQ(electronResourceName("13.1.7"), "electron/electron-v13.1.7-win32-x64.tar.gz");
  // The range sign is not resolved or stripped: "^13.1.7" lands in the name as it is.
  EXPECT_EQ(electronResourceName("^13.1.7"), "electron/electron-v^13.1.7-win32-x64.tar.gz");
}

TEST(ElectronTest, TheVersionComesFromTheDevelopmentDependencies) {
  struct Case {
    std::optional<std::string> packageJson;  // none: no file
    std::optional<std::string> version;      // none: an error
  };
  // Only a string under devDependencies counts, so the same entry under dependencies and the
  // number 13 are errors. Since the version becomes part of a resource name, text that could
  // change the path or add a query, such as "../../" or "?x=1", is refused too.
  const Case cases[] = {
      {R"({"devDependencies": {"electron": "13.1.7"}})", "13.1.7"},
      {R"({"devDependencies": {"electron": "^13.1.7"}})", "^13.1.7"},
      {R"({"dependencies": {"electron": "13.1.7"}})", std::nullopt},
      {R"({"devDependencies": {"electron": 13}})", std::nullopt},
      {R"({"devDependencies": {"electron": "../../13.1.7"}})", std::nullopt},
      {R"({"devDependencies": {"electron": "13.1.7?x=1"}})", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packageJson.value_or("<no package.json>"));
    // A new folder for each row, so the last one really has no package.json.
    const velm::testing::TempFolder project;
    if (c.packageJson) {
      project.Write("package.json", *c.packageJson);
    }
    const Result<std::string> version = getElectronVersionFromPackageJSON(project.Path());
    // Stops the test on a mismatch, so that `version` is read below only when it holds a value.
    ASSERT_EQ(version.has_value(), c.version.has_value());
    if (c.version) {
      EXPECT_EQ(*version, *c.version);
    }
  }
}

}  // namespace
}  // namespace velm::project
