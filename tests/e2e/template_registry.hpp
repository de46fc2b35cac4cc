#pragma once
// A logged-in developer's world with a template registry on loopback: the
// "electron" template's index, its version archives (with their integrity)
// and the migrations they carry, built per test.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/registry_fixture.hpp"
#include "support/isolated_environment.hpp"
#include "support/jwt_maker.hpp"
#include "support/registry_fake.hpp"
#include "support/runner.hpp"
#include "support/tar_builder.hpp"

namespace velm::testing {

inline constexpr const char* kIndexPath = "/@vantile/template-electron/index.json";

// A migrations archive ("migrations.bin"): `index` as "<version>/index.json"
// and each file as "<version>/<name>" (at the top without a version).
inline std::string MigrationsArchive(const std::string& version, const std::string& index,
                                     const std::map<std::string, std::string>& files = {}) {
  const std::string folder = version.empty() ? "" : version + "/";
  TarBuilder archive;
  if (!version.empty()) {
    archive.Folder(version);
  }
  archive.File(folder + "index.json", index);
  for (const auto& [name, contents] : files) {
    archive.File(folder + name, contents);
  }
  return archive.TarGz();
}

// The new template's ".yarnrc.yml", which names the registry as project
// creation renders it.
inline constexpr const char* kNewYarnrcTemplate =
    "yarnPath: .yarn/releases/yarn-new.cjs\nnpmRegistryServer: \"{{.Registry}}\"\n";

// A template version's package: its package.json, the package manager's
// files, a source file that an upgrade must leave alone, and its migrations.
inline TarBuilder TemplateArchive(const std::string& packageJson, const std::string& migrations = "",
                                  const std::string& yarnrc = kNewYarnrcTemplate) {
  TarBuilder archive;
  archive.File("package/package.json", R"({"name": "@vantile/template-electron"})")
      .Folder("package/template")
      .File("package/template/package.json", packageJson)
      .File("package/template/.yarnrc.yml", yarnrc)
      .Folder("package/template/.yarn")
      .File("package/template/.yarn/releases/yarn-new.cjs", "the new release\n")
      .File("package/template/src/index.ts", "export const fromTheTemplate = true;\n");
  if (!migrations.empty()) {
    archive.File("package/migrations.bin", migrations);
  }
  return archive;
}

class TemplateRegistryTest : public ::testing::Test {
 protected:
  TemplateRegistryTest() {
    env_.Set("VELM_REGISTRY", registry_.BaseUrl());
    env_.Set("VELM_TOKEN", JwtExpiringIn(std::chrono::hours(24 * 60)));
    env_.Set("VANTILE_VERSION_LOOKUP_WAIT_MS", "100");
    index_["dist-tags"] = nlohmann::ordered_json::object();
    index_["versions"] = nlohmann::ordered_json::object();
  }

  // Publishes `version` of the template, declaring `migrations`, and makes it
  // the newest on channel latest.
  void Publish(const std::string& version, const TarBuilder& archive,
               const std::vector<std::string>& migrations = {}, const std::string& velmRange = "") {
    const std::string bytes = archive.TarGz();
    const std::string path = TarballPath(version);
    registry_.SetFile(path, bytes);
    nlohmann::ordered_json entry = {
        {"dist", {{"tarball", registry_.BaseUrl() + path.substr(1)}, {"integrity", IntegrityOf(bytes)}}}};
    if (!migrations.empty()) {
      entry["migrations"] = migrations;
    }
    if (!velmRange.empty()) {
      entry["velmVersionRange"] = velmRange;
    }
    index_["versions"][version] = entry;
    index_["dist-tags"]["latest"] = version;
    registry_.SetFile(kIndexPath, index_.dump());
  }

  [[nodiscard]] static std::string TarballPath(const std::string& version) {
    return "/tarballs/template-electron-" + version + ".tgz";
  }

  // The project's package.json in the working folder.
  void WriteProject(const std::string& packageJson) const { env_.WriteFile("package.json", packageJson); }
  [[nodiscard]] nlohmann::json ProjectPackageJson() const {
    return nlohmann::json::parse(env_.ReadFile("package.json").value_or("null"), nullptr, false);
  }
  // Where the codemods of a migration are unpacked.
  [[nodiscard]] std::filesystem::path Unpacked(const std::string& name) const {
    return env_.CacheDir() / "migrations" / name;
  }

  RunResult Velm(const std::vector<std::string>& args, std::optional<std::string> stdinText = std::nullopt) {
    return RunVelm(args, env_, {.stdinText = std::move(stdinText)});
  }

  IsolatedEnvironment env_;
  RegistryFake registry_;
  nlohmann::ordered_json index_;
};

// `out` without the spinner's redraws ("\r<frame>\r<blanks>\r"), so that lines
// printed one after the other while it spins read as they would on a log.
inline std::string WithoutSpinner(const std::string& out) {
  static const std::regex kRedraw("\r[^\r\n]*\r *\r");
  return std::regex_replace(out, kRedraw, "");
}

// The jscodeshift arguments velm passes for `codemod` on `path`.
inline std::vector<std::string> CodemodArgs(const std::filesystem::path& codemod, const std::string& path,
                                            bool dry) {
  return {"jscodeshift",
          "-t",
          codemod.string(),
          "--extensions=ts,tsx",
          "--parser=tsx",
          "--run-in-band",
          "--print",
          dry ? "--dry" : "--silent",
          path};
}

}  // namespace velm::testing
