// One upgrade whose migration runs a real codemod: jscodeshift from the npm
// registry, installed once into the build folder and reused afterwards,
// rewriting a small TypeScript file through velm's `yarn jscodeshift` call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "e2e/template_registry.hpp"
#include "platform/process.hpp"

namespace velm::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr const char* kJscodeshift = "jscodeshift@17.4.1";
constexpr std::chrono::seconds kInstallLimit{100};

// Renames every `oldName` identifier to `newName`.
constexpr const char* kRenameCodemod = R"(module.exports = function (file, api) {
  const j = api.jscodeshift;
  return j(file.source)
    .find(j.Identifier, { name: "oldName" })
    .forEach((path) => { path.node.name = "newName"; })
    .toSource();
};
)";

// The jscodeshift program in the build folder, installed from the npm
// registry on first use. Installed aside and renamed into place, so that a
// run cut short never leaves half an installation to be reused.
fs::path InstalledJscodeshift() {
  const fs::path tools = VELM_TEST_TOOLS;
  const fs::path folder = tools / kJscodeshift;
  const fs::path program = folder / "node_modules" / "jscodeshift" / "bin" / "jscodeshift.js";
  if (fs::exists(program)) {
    return program;
  }
  const fs::path staging = tools / ("installing-" + std::to_string(::getpid()));
  fs::remove_all(staging);
  fs::create_directories(staging);
  const std::optional<fs::path> npm = platform::FindOnPath("npm");
  EXPECT_TRUE(npm) << "npm is needed to install " << kJscodeshift;
  if (!npm) {
    return program;
  }
  const RunResult installed =
      RunProgram(*npm,
                 {"install", "--prefix", staging.string(), "--no-save", "--no-audit", "--no-fund",
                  "--loglevel=error", kJscodeshift},
                 platform::CurrentEnvironment(), {.workingDirectory = staging, .timeLimit = kInstallLimit});
  EXPECT_EQ(installed.exitCode, 0) << installed.out << installed.err;
  std::error_code taken;
  fs::rename(staging, folder, taken);
  if (taken) {
    fs::remove_all(staging);  // another test run installed it first
  }
  return program;
}

class RealCodemod : public TemplateRegistryTest {
 protected:
  // `yarn jscodeshift ...` runs the real program; every other yarn call
  // still reaches the fake, under its own name.
  void ForwardJscodeshiftTo(const fs::path& program) {
    const std::optional<fs::path> node = platform::FindOnPath("node");
    ASSERT_TRUE(node) << "node is needed to run jscodeshift";
    env_.Fakes().Install("yarn-fake");
    env_.Fakes().Remove("yarn");
    const fs::path yarn = env_.WriteFile(env_.BinDir() / "yarn",
                                         "#!/bin/bash\n"
                                         "if [ \"$1\" = jscodeshift ]; then\n"
                                         "  shift\n"
                                         "  exec \"" +
                                             node->string() + "\" \"" + program.string() +
                                             "\" \"$@\"\n"
                                             "fi\n"
                                             "exec -a yarn \"$(dirname \"$0\")/yarn-fake\" \"$@\"\n");
    fs::permissions(yarn, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
};

TEST_F(RealCodemod, AnUpgradeRewritesTypeScriptWithTheRealJscodeshift) {
  const fs::path program = InstalledJscodeshift();
  ASSERT_TRUE(fs::exists(program));
  ForwardJscodeshiftTo(program);
  WriteProject(R"({"name": "app", "vantile": true, "templateName": "electron", "templateVersion": "13.0.0",
                   "templateChannel": "latest", "velmVersionRange": ">=0.1.0", "dependencies": {}, "devDependencies": {}, "scripts": {}})");
  env_.WriteFile("src/app.ts", "const greeting: string = oldName(\"world\");\nexport default greeting;\n");
  env_.WriteFile("src/untouched.ts", "export const oldName = 1;\n");
  const std::string migrations = MigrationsArchive("14.0.0", R"({"codemods": {"rename.js": ["src/app.ts"]}})",
                                                   {{"rename.js", kRenameCodemod}});
  Publish("14.0.0",
          TemplateArchive(R"({"dependencies": {}, "devDependencies": {}, "scripts": {}})", migrations),
          {"14.0.0"}, ">=0.1.0");

  const RunResult result = RunVelm({"upgrade", "--yes"}, env_, {.timeLimit = std::chrono::seconds(100)});

  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("Performed 14.0.0 migrations"));
  EXPECT_EQ(env_.ReadFile("src/app.ts"),
            "const greeting: string = newName(\"world\");\nexport default greeting;\n");
  EXPECT_EQ(env_.ReadFile("src/untouched.ts"), "export const oldName = 1;\n");
  EXPECT_EQ(ProjectPackageJson()["templateVersion"], "14.0.0");
}

}  // namespace
}  // namespace velm::testing
