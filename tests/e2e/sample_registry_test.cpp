// The sample registry of the demo, served as the demo serves it: every
// template version it holds makes a project.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "e2e/project_fixture.hpp"
#include "support/temp_folder.hpp"

namespace velm::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The sample is generated once for the suite and served by a registry of
// its own, which every test's velm is pointed at.
class SampleRegistry : public ProjectFixture {
 protected:
  static void SetUpTestSuite() {
    sample_ = std::make_unique<TempFolder>();
    served_ = std::make_unique<RegistryFake>();
    const RunResult generated =
        RunProgram(fs::path(VELM_SAMPLE_REGISTRY) / "generate.sh",
                   {sample_->Path().string(), served_->BaseUrl()}, {{"PATH", "/usr/bin:/bin"}});
    ASSERT_EQ(generated.exitCode, 0) << generated.out << generated.err;
    served_->ServeFolder(sample_->Path());
  }
  static void TearDownTestSuite() {
    served_.reset();
    sample_.reset();
  }

  SampleRegistry() { env_.Set("VANTILE_PRODUCTION_REGISTRY", served_->BaseUrl()); }

  static inline std::unique_ptr<TempFolder> sample_;
  static inline std::unique_ptr<RegistryFake> served_;
};

TEST_F(SampleRegistry, TheNewestTemplateMakesAModernProjectWithItsBulkCaches) {
  const RunResult result = Velm({"init", "my-app", "-n", "My App"});

  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  const fs::path project = env_.WorkDir() / "my-app";
  EXPECT_EQ(ProjectPackageJson(project)["templateVersion"], "20.2.0");
  EXPECT_TRUE(fs::exists(project / ".yarn/bulk-cache/template-electron.txt"));
  EXPECT_TRUE(fs::exists(project / ".yarn/bulk-cache/template-electron-win32-x64.txt"));
  EXPECT_EQ(env_.ReadFile(project / ".npmrc"), "registry=" + served_->BaseUrl() + "\n");
  EXPECT_THAT(ArgsOf(YarnCallsIn(project)), ::testing::ElementsAre(std::vector<std::string>{"install"},
                                                                   std::vector<std::string>{"run", "setup"}));
}

TEST_F(SampleRegistry, TheOlderTemplateGetsTheRegistrysElectron) {
  const fs::path project = env_.WorkDir() / "legacy";
  env_.Fakes().Script(
      "yarn",
      {ResolveElectronRule((project / "node_modules/electron/package.json").string()),
       {.args = {"install"}, .writeFiles = {{"node_modules/electron/package.json", kElectronPackageJson}}}});

  const RunResult result = Velm({"init", "legacy", "-t", "electron@20.0.1", "-n", "Legacy"});

  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("Skipping bulk cache download\n"));
  EXPECT_EQ(env_.ReadFile(project / "node_modules/electron/path.txt"), "electron.exe");
  EXPECT_TRUE(fs::exists(project / "node_modules/electron/dist/electron.exe"));
}

// 20.2.0's migration, on a project of 20.1.0: the deletion, the
// replacement and the codemod, run through yarn on the TypeScript file.
TEST_F(SampleRegistry, UpgradingTo202AppliesItsMigration) {
  ASSERT_EQ(Velm({"init", "my-app", "-t", "electron@20.1.0", "-n", "My App"}).exitCode, 0);
  const fs::path project = env_.WorkDir() / "my-app";
  ASSERT_TRUE(fs::exists(project / "src/legacy-shim.js"));

  const RunResult result = Velm({"upgrade", "--yes"}, {.workingDirectory = project});

  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  const nlohmann::json packageJson = ProjectPackageJson(project);
  EXPECT_EQ(packageJson["templateVersion"], "20.2.0");
  EXPECT_EQ(packageJson["devDependencies"]["jscodeshift"], "17.4.1");
  EXPECT_FALSE(fs::exists(project / "src/legacy-shim.js"));
  EXPECT_THAT(env_.ReadFile(project / "README.md").value_or(""),
              HasSubstr("upgraded to it by `velm upgrade`"));
  std::vector<std::string> codemod;
  for (const CallRecord& call : YarnCallsIn(project)) {
    if (!call.args.empty() && call.args.front() == "jscodeshift") {
      codemod = call.args;
    }
  }
  ASSERT_EQ(codemod.size(), 9U) << result.out;
  EXPECT_EQ(fs::path(codemod[2]).filename(), "rename-window-title.js");
  EXPECT_EQ(codemod.back(), "src/settings.ts");
}

// The sample's packages are also the projects' packages: a package name
// answers with its document, as from an npm registry, whose archive addresses
// lead back to the registry.
TEST_F(SampleRegistry, ItsPackagesCanBeInstalledFromIt) {
  httplib::Client client("127.0.0.1", served_->Port());
  for (const char* package : {"/@vantile%2fbuild-tools", "/electron"}) {
    SCOPED_TRACE(package);
    const httplib::Result index = client.Get(package);
    ASSERT_TRUE(index && index->status == 200);
    const nlohmann::json document = nlohmann::json::parse(index->body);
    const std::string latest = document["dist-tags"]["latest"];
    const std::string tarball = document["versions"][latest]["dist"]["tarball"];
    ASSERT_TRUE(tarball.starts_with(served_->BaseUrl())) << tarball;
    const httplib::Result archive = client.Get("/" + tarball.substr(served_->BaseUrl().size()));
    ASSERT_TRUE(archive && archive->status == 200);
    EXPECT_EQ(IntegrityOf(archive->body), document["versions"][latest]["dist"]["integrity"]);
  }
}

}  // namespace
}  // namespace velm::testing
