#pragma once
// A developer's world for the project commands: a logged-in velm, a registry
// with "electron" templates before and after 20.0.2, their bulk caches and an
// Electron runtime, and a fake yarn that plays the package manager and the
// build tools.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_script.hpp"
#include "support/isolated_environment.hpp"
#include "support/jwt_maker.hpp"
#include "support/registry_fake.hpp"
#include "support/registry_folder.hpp"
#include "support/runner.hpp"
#include "support/sentry_sink.hpp"
#include "support/tar_builder.hpp"
#include "support/vorn_fake.hpp"

namespace velm::testing {

inline constexpr const char* kTemplatePackage = "@vantile/template-electron";
inline constexpr const char* kElectronResource = "electron/electron-v13.1.7-win32-x64.tar.gz";
// The installed electron package's own package.json.
inline constexpr const char* kElectronPackageJson = R"({"name": "electron", "version": "13.1.7"})";

// The template's own package.json: a modern one, or one of the older
// Electron templates (an Electron development dependency).
inline nlohmann::json TemplatePackageJson(bool olderElectron) {
  nlohmann::json packageJson = {{"name", "template"},
                                {"private", true},
                                {"velmVersionRange", ">=0.1.0"},
                                {"devDependencies", {{"@vantile/build-tools", "^1.0.0"}}}};
  if (olderElectron) {
    packageJson["devDependencies"]["electron"] = "13.1.7";
  }
  return packageJson;
}

inline std::string TemplateArchive(const nlohmann::json& packageJson) {
  return TarBuilder()
      .File("package/package.json", R"({"name": "@vantile/template-electron"})")
      .File("package/template/package.json", packageJson.dump(2))
      .File("package/template/.npmrc", "registry={{.Registry}}\n")
      .File("package/template/electron.bin", "registry only")
      .File("package/template/src/index.js", "console.log('app')\n")
      .TarGz();
}

class ProjectFixture : public ::testing::Test {
 protected:
  ProjectFixture() {
    env_.Set("VELM_TOKEN", JwtExpiringIn(std::chrono::days(30), "user-7"));
    env_.Set("VELM_EMAIL", "dev@example.test");
    env_.Set("VANTILE_PRODUCTION_REGISTRY", registry_.BaseUrl());
    env_.Set("VANTILE_SENTRY_DSN", sentry_.Dsn());
    env_.Set("VANTILE_PRODUCTION_VORN", vorn_.BaseUrl());
    registry_.ServeFolder(folder_.Root());
  }

  // "electron" templates 20.0.1 (older) and 20.1.0 (newest, modern), the
  // bulk caches of 20.1.0 and the Electron runtime 13.1.7.
  void PublishSampleRegistry() {
    PublishTemplate("20.0.1", TemplatePackageJson(true));
    PublishTemplate("20.1.0", TemplatePackageJson(false));
    folder_.Tag(kTemplatePackage, "latest", "20.1.0");
    PublishBulkCaches("20.1.0");
    folder_.Resource(kElectronResource,
                     TarBuilder().File("electron.exe", "runtime", 0755).File("locales/en.pak", "en").TarGz());
  }

  void PublishTemplate(const std::string& version, const nlohmann::json& packageJson,
                       const std::optional<std::string>& velmRange = ">=0.1.0") {
    folder_.Publish(kTemplatePackage, version, TemplateArchive(packageJson), velmRange);
  }

  void PublishBulkCaches(const std::string& version) {
    for (const std::string kind : {"", "-win32-x64"}) {
      folder_.Resource("caches/template-electron-v" + version + kind + "-cache.tar.gz",
                       TarBuilder().File(".yarn/cache/bulk" + kind + ".zip", "cache").TarGz());
    }
  }

  // yarn as an installation leaves it: an installed electron package (with a
  // "dist" of an earlier install) that the build tools find.
  void ScriptYarnForElectron(const std::filesystem::path& project) const {
    env_.Fakes().Script("yarn",
                        {{.args = {"install"},
                          .writeFiles = {{"node_modules/electron/package.json", kElectronPackageJson},
                                         {"node_modules/electron/dist/stale.txt", "old"}}},
                         ResolveElectronRule((project / "node_modules/electron/package.json").string())});
  }

  static FakeRule ResolveElectronRule(const std::string& out) {
    return {.args = {"run", "vantile-build-tools", "-s", "--", "resolve", "electron/package.json"},
            .out = out};
  }

  // The yarn runs in `project`, by their arguments, but for the version
  // query every command's start makes.
  [[nodiscard]] std::vector<CallRecord> YarnCallsIn(const std::filesystem::path& project) const {
    std::vector<CallRecord> calls;
    for (const CallRecord& call : env_.Fakes().Calls("yarn")) {
      if (call.cwd == env_.PathSeenByVelm(project) && call.args != std::vector<std::string>{"--version"}) {
        calls.push_back(call);
      }
    }
    return calls;
  }

  // Requests to the registry but the online check (its root), which every
  // command's start makes before uploading usage sessions.
  [[nodiscard]] int RegistryRequestsBeyondTheOnlineCheck() const {
    return registry_.TotalRequests() - registry_.RequestCount("/");
  }

  [[nodiscard]] nlohmann::json ProjectPackageJson(const std::filesystem::path& project) const {
    return nlohmann::json::parse(env_.ReadFile(project / "package.json").value_or("null"));
  }

  RunResult Velm(const std::vector<std::string>& args, RunOptions options = {}) const {
    return RunVelm(args, env_, std::move(options));
  }

  IsolatedEnvironment env_;
  RegistryFake registry_;
  SentrySink sentry_;
  VornFake vorn_;
  RegistryFolder folder_{env_.Root() / "registry", registry_.BaseUrl()};
};

// The arguments of each call, in order.
inline std::vector<std::vector<std::string>> ArgsOf(const std::vector<CallRecord>& calls) {
  std::vector<std::vector<std::string>> args;
  for (const CallRecord& call : calls) {
    args.push_back(call.args);
  }
  return args;
}

}  // namespace velm::testing
