// The small rules of an upgrade: which template files it takes as they are,
// and how the --template and --version values select a template.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "project/template_selection.hpp"
#include "project/yarn_files.hpp"

namespace velm::project {
namespace {

TEST(YarnFilesTest, OnlyThePackageManagersFilesOfTheTemplateAreTaken) {
  struct Case {
    std::string name;
    archives::EntryType type;
    std::optional<std::string> taken;
  };
  using archives::EntryType;
  for (const Case& c : std::vector<Case>{
           {"package/template/.yarnrc.yml", EntryType::Regular, ".yarnrc.yml"},
           {"package/template/.yarn/releases/yarn-3.2.0.cjs", EntryType::Regular,
            ".yarn/releases/yarn-3.2.0.cjs"},
           {"package/template/.yarn/plugins/x/plugin.cjs", EntryType::Regular, ".yarn/plugins/x/plugin.cjs"},
           {"package/template/sub/.yarnrc", EntryType::Regular, "sub/.yarnrc"},
           {"package/template/.yarn-extra/file", EntryType::Regular, ".yarn-extra/file"},
           {"package/template/.yarn/", EntryType::Directory, std::nullopt},
           {"package/template/package.json", EntryType::Regular, std::nullopt},
           {"package/template/src/yarn.ts", EntryType::Regular, std::nullopt},
           {"package/template/yarn.lock", EntryType::Regular, std::nullopt},
           {"package/.yarnrc.yml", EntryType::Regular, std::nullopt},
           {".yarnrc.yml", EntryType::Regular, std::nullopt},
       }) {
    archives::Header header;
    header.name = c.name;
    header.type = c.type;
    EXPECT_EQ(yarnFileRelativePath(header), c.taken) << c.name;
  }
}

TEST(TemplateSelectionTest, AnAtSignInTheTemplateNamesTheVersion) {
  struct Case {
    std::string templateOption;
    std::string versionOption;
    std::string name;
    std::string version;
  };
  for (const Case& c : std::vector<Case>{{"electron", "", "electron", ""},
                                         {"electron", "14.0.0", "electron", "14.0.0"},
                                         {"electron@1.4.0", "2.0.0", "electron", "1.4.0"},
                                         {"electron@", "2.0.0", "electron", ""},
                                         {"a@b@3.0.0", "", "a@b", "3.0.0"}}) {
    const TemplateSelection selection = selectTemplate(c.templateOption, c.versionOption);
    EXPECT_EQ(selection.name, c.name) << c.templateOption;
    EXPECT_EQ(selection.requestedVersion, c.version) << c.templateOption;
  }
  EXPECT_EQ(selectTemplate("electron", "").PackageName(), "@vantile/template-electron");
}

}  // namespace
}  // namespace velm::project
