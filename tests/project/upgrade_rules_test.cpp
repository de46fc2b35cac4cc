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

// The path expected back is the entry name without its package/template/ front. The taken rows
// have a part starting with .yarn below that folder, at the top or deeper, so sub/.yarnrc and
// .yarn-extra/file both count. yarn.lock and src/yarn.ts lack the dot, and the last two rows lie
// outside the template folder.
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
    // Only the name and the type are filled in, so a row's outcome can hang on nothing else.
    archives::Header header;
    header.name = c.name;
    header.type = c.type;
    EXPECT_EQ(yarnFileRelativePath(header), c.taken) << c.name;
  }
}

// The same placeholder is replaced in .yarnrc.yml but kept in sub/.yarnrc.yml, so the whole
// relative path decides, not the file name. The braces in the release row must come through as
// plain script text.
TEST(YarnFilesTest, TheTopYarnrcIsRenderedWithTheRegistryAndEveryOtherFileKeptAsItIs) {
  const std::string registry = "http://127.0.0.1:4873/";
  struct Case {
    std::string relative;
    std::string contents;
    std::string written;
  };
  for (const Case& c : std::vector<Case>{
           {".yarnrc.yml", "yarnPath: x.cjs\nnpmRegistryServer: \"{{.Registry}}\"\n",
            "yarnPath: x.cjs\nnpmRegistryServer: \"" + registry + "\"\n"},
           {".yarnrc.yml", "yarnPath: x.cjs\n", "yarnPath: x.cjs\n"},
           {"sub/.yarnrc.yml", "npmRegistryServer: \"{{.Registry}}\"\n",
            "npmRegistryServer: \"{{.Registry}}\"\n"},
           {".yarn/releases/yarn.cjs", "const t = \"{{ if }}\";\n", "const t = \"{{ if }}\";\n"},
       }) {
    const Result<std::string> written = yarnFileForProject(c.relative, c.contents, registry);
    // Stops at the first failing row, because the next line reads the value. The message is built
    // only on failure, so error() is not called on a result that holds a value.
    ASSERT_TRUE(written.has_value()) << c.relative << ": " << written.error().Text();
    EXPECT_EQ(*written, c.written) << c.relative;
  }
}

// The field is spelled .Registy and stands on the second line of the contents, hence yarnrc:2 in
// the message.
TEST(YarnFilesTest, AYarnrcThatCannotBeRenderedIsAnErrorNamingIt) {
  const Result<std::string> written = yarnFileForProject(
      ".yarnrc.yml", "yarnPath: x.cjs\nnpmRegistryServer: \"{{.Registy}}\"\n", "http://r/");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(
      written.error().Text(),
      "the new template's .yarnrc.yml cannot be rendered: template: yarnrc:2: unknown field \".Registy\"");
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
