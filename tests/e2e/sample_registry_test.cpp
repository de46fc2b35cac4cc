// The sample registry of the demo, served as the demo serves it: every
// template version it holds makes a project and carries the Yarn release
// the generator takes from an npm registry (here a loopback one).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "e2e/project_fixture.hpp"
#include "support/registry_folder.hpp"
#include "support/tar_builder.hpp"
#include "support/temp_folder.hpp"

namespace velm::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A release no Yarn has, so that nothing real can stand in for the fake.
constexpr const char* kYarnVersion = "4.99.0";
constexpr const char* kYarnRelease = ".yarn/releases/yarn-4.99.0.cjs";
constexpr const char* kYarnScript = "// the stand-in Yarn 4.99.0 of the tests\n";
constexpr const char* kYarnDocument = "/@yarnpkg/cli-dist";
constexpr const char* kYarnArchive = "/@yarnpkg/cli-dist/-/cli-dist-4.99.0.tgz";

std::string YarnArchive(const std::string& script = kYarnScript) {
  return TarBuilder()
      .File("package/package.json", R"({"name": "@yarnpkg/cli-dist", "version": "4.99.0"})")
      .File("package/bin/yarn.js", script, 0755)
      .TarGz();
}

// The npm registry's document of @yarnpkg/cli-dist, with `version` leading
// to `archive` on `registry` with `integrity`.
std::string YarnDocument(const RegistryFake& registry, const std::string& version,
                         const std::string& integrity) {
  const nlohmann::json document = {
      {"name", "@yarnpkg/cli-dist"},
      {"versions",
       {{version,
         {{"version", version},
          {"dist",
           {{"tarball", registry.BaseUrl() + std::string(kYarnArchive).substr(1)},
            {"integrity", integrity}}}}}}}};
  return document.dump();
}

// An npm registry that has the stand-in Yarn.
void ServeYarn(RegistryFake& npm) {
  const std::string archive = YarnArchive();
  npm.SetFile(kYarnDocument, YarnDocument(npm, kYarnVersion, IntegrityOf(archive)));
  npm.SetFile(kYarnArchive, archive);
}

RunResult Generate(const fs::path& out, const std::string& baseUrl, const RegistryFake& npm) {
  return RunProgram(fs::path(VELM_SAMPLE_REGISTRY) / "generate.sh", {out.string(), baseUrl},
                    {{"PATH", "/usr/bin:/bin"},
                     {"VELM_SAMPLE_NPM_REGISTRY", npm.BaseUrl()},
                     {"VELM_SAMPLE_YARN_VERSION", kYarnVersion}});
}

// One file of a template version's archive in the generated registry.
std::string TemplateFile(const fs::path& sample, const std::string& version, const std::string& name) {
  const fs::path archive =
      sample / "@vantile/template-electron/-" / ("template-electron-" + version + ".tgz");
  const RunResult read = RunProgram("/bin/tar", {"-xzOf", archive.string(), "package/template/" + name}, {});
  EXPECT_EQ(read.exitCode, 0) << version << " " << name << ": " << read.err;
  return read.out;
}

// The sample is generated once for the suite and served by a registry of
// its own, which every test's velm is pointed at.
class SampleRegistry : public ProjectFixture {
 protected:
  static void SetUpTestSuite() {
    sample_ = std::make_unique<TempFolder>();
    served_ = std::make_unique<RegistryFake>();
    npm_ = std::make_unique<RegistryFake>();
    ServeYarn(*npm_);
    const RunResult generated = Generate(sample_->Path(), served_->BaseUrl(), *npm_);
    ASSERT_EQ(generated.exitCode, 0) << generated.out << generated.err;
    served_->ServeFolder(sample_->Path());
  }
  static void TearDownTestSuite() {
    npm_.reset();
    served_.reset();
    sample_.reset();
  }

  SampleRegistry() { env_.Set("VANTILE_PRODUCTION_REGISTRY", served_->BaseUrl()); }

  static inline std::unique_ptr<TempFolder> sample_;
  static inline std::unique_ptr<RegistryFake> served_;
  static inline std::unique_ptr<RegistryFake> npm_;
};

// Every version, the oldest kind included, names the one release it carries.
TEST_F(SampleRegistry, EveryTemplateVersionCarriesTheYarnReleaseItNames) {
  for (const char* version : {"13.0.9", "20.0.1", "20.1.0", "20.2.0"}) {
    SCOPED_TRACE(version);
    EXPECT_EQ(TemplateFile(sample_->Path(), version, kYarnRelease), kYarnScript);
    EXPECT_THAT(TemplateFile(sample_->Path(), version, ".yarnrc.yml"),
                HasSubstr(std::string("\nyarnPath: ") + kYarnRelease + "\n"));
  }
}

TEST_F(SampleRegistry, TheSameSourcesBaseAndYarnGiveTheSameBytes) {
  const TempFolder again;
  ASSERT_EQ(Generate(again.Path(), served_->BaseUrl(), *npm_).exitCode, 0);

  const RunResult compared =
      RunProgram("/usr/bin/diff", {"-r", sample_->Path().string(), again.Path().string()}, {});
  EXPECT_EQ(compared.exitCode, 0) << compared.out;
}

// A Yarn the generator cannot take, or cannot trust, generates nothing and
// says why in one line.
TEST(SampleRegistryGenerator, RefusesAYarnItCannotTrust) {
  struct Case {
    const char* name;
    std::function<void(RegistryFake&)> serve;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"no answer", [](RegistryFake& npm) { npm.SetResponse(kYarnDocument, 503, "unavailable"); },
       "does not answer"},
      {"no such release",
       [](RegistryFake& npm) {
         npm.SetFile(kYarnDocument, YarnDocument(npm, "4.98.0", IntegrityOf(YarnArchive())));
       },
       "has no usable release 4.99.0"},
      {"an integrity that is not SHA-512",
       [](RegistryFake& npm) {
         npm.SetFile(kYarnDocument, YarnDocument(npm, kYarnVersion, "sha1-AAAAAAAAAAAAAAAAAAAAAAAAAAA="));
         npm.SetFile(kYarnArchive, YarnArchive());
       },
       "has no usable release 4.99.0"},
      {"an archive changed on the way",
       [](RegistryFake& npm) {
         npm.SetFile(kYarnDocument, YarnDocument(npm, kYarnVersion, IntegrityOf(YarnArchive())));
         npm.SetFile(kYarnArchive, YarnArchive("// not the release the document names\n"));
       },
       "does not match the registry's integrity"},
      {"an archive without the release",
       [](RegistryFake& npm) {
         const std::string archive = TarBuilder().File("package/package.json", "{}").TarGz();
         npm.SetFile(kYarnDocument, YarnDocument(npm, kYarnVersion, IntegrityOf(archive)));
         npm.SetFile(kYarnArchive, archive);
       },
       "holds no package/bin/yarn.js"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistryFake npm;
    c.serve(npm);
    const TempFolder parent;
    const fs::path out = parent.Path() / "sample";

    const RunResult generated = Generate(out, "http://127.0.0.1:1/", npm);

    EXPECT_EQ(generated.exitCode, 1);
    EXPECT_THAT(generated.err,
                ::testing::MatchesRegex(std::string("generate\\.sh: [^\n]*") + c.reason + "[^\n]*\n"));
    EXPECT_FALSE(fs::exists(out));
  }
}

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
// lead back to the registry. Yarn 4 takes a package's bin and install hints
// from the document, not from the archive's package.json.
TEST_F(SampleRegistry, ItsPackagesCanBeInstalledFromIt) {
  struct Package {
    const char* path;
    const char* member;  // of the package's package.json, which the document repeats
    nlohmann::json value;
  };
  const std::vector<Package> packages = {
      {"/@vantile%2fbuild-tools", "bin", {{"vantile-build-tools", "bin/vantile-build-tools.js"}}},
      {"/@vantile%2fui", "main", "index.js"},
      {"/electron", "preferUnplugged", true},
      {"/electron-builder", "bin", {{"electron-builder", "bin/electron-builder.js"}}},
  };
  httplib::Client client("127.0.0.1", served_->Port());
  for (const Package& package : packages) {
    SCOPED_TRACE(package.path);
    const httplib::Result index = client.Get(package.path);
    ASSERT_TRUE(index && index->status == 200);
    const nlohmann::json document = nlohmann::json::parse(index->body);
    const std::string latest = document["dist-tags"]["latest"];
    EXPECT_EQ(document["versions"][latest].value(package.member, nlohmann::json()), package.value);
    const std::string tarball = document["versions"][latest]["dist"]["tarball"];
    ASSERT_TRUE(tarball.starts_with(served_->BaseUrl())) << tarball;
    const httplib::Result archive = client.Get("/" + tarball.substr(served_->BaseUrl().size()));
    ASSERT_TRUE(archive && archive->status == 200);
    EXPECT_EQ(IntegrityOf(archive->body), document["versions"][latest]["dist"]["integrity"]);
  }
}

}  // namespace
}  // namespace velm::testing
