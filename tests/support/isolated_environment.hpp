#pragma once
// One test's private world: a temporary folder tree standing in for the home
// folder, the configuration and cache folders and a project folder, fake
// developer tools on PATH, and the exact environment the program under test
// gets. Nothing of the developer's own HOME, configuration or VELM_/VANTILE_
// variables reaches it. For the Windows build (support/target.hpp) the tree
// holds APPDATA, LOCALAPPDATA, PROGRAMDATA and USERPROFILE instead of the
// home folder and XDG's.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/fake_tools.hpp"
#include "support/spawn.hpp"
#include "support/target.hpp"

namespace velm::testing {

class IsolatedEnvironment {
 public:
  // Creates the tree under TMPDIR (or /tmp) and installs the fakes, for the
  // current target.
  IsolatedEnvironment();
  // Kills whatever the fakes left running and removes the tree.
  ~IsolatedEnvironment();
  IsolatedEnvironment(const IsolatedEnvironment&) = delete;
  IsolatedEnvironment& operator=(const IsolatedEnvironment&) = delete;

  // --- the tree ---------------------------------------------------------------
  [[nodiscard]] const std::filesystem::path& Root() const { return root_; }
  [[nodiscard]] std::filesystem::path Home() const { return root_ / "home"; }
  // The folder the program runs in unless a test says otherwise.
  [[nodiscard]] std::filesystem::path WorkDir() const { return root_ / "work"; }
  [[nodiscard]] std::filesystem::path BinDir() const { return root_ / "bin"; }
  [[nodiscard]] std::filesystem::path TempDir() const { return root_ / "tmp"; }
  // The three folders searched for config.yaml: the user's, the machine's and
  // the working directory. They are not created: the program may have to.
  [[nodiscard]] std::filesystem::path UserConfigDir() const;
  // Puts `version` in velm's cache as the newest velm, for an hour: the run
  // does not look it up, so no failed lookup is reported beside what a test
  // watches.
  void KnowNewestVelm(const std::string& version = "1.0.0") const;
  [[nodiscard]] std::filesystem::path SystemConfigDir() const;
  [[nodiscard]] std::filesystem::path LocalConfigDir() const { return WorkDir(); }
  [[nodiscard]] std::filesystem::path CacheDir() const;
  // The build of velm this environment is for, and how it names `path`.
  [[nodiscard]] const Target& ForTarget() const { return target_; }
  [[nodiscard]] std::string PathSeenByVelm(const std::filesystem::path& path) const {
    return target_.PathSeenByVelm(path);
  }

  // --- files ------------------------------------------------------------------
  // Relative paths are taken from WorkDir(). Parent folders are created.
  std::filesystem::path WriteFile(const std::filesystem::path& path, std::string_view content) const;
  // std::nullopt when the file does not exist.
  [[nodiscard]] std::optional<std::string> ReadFile(const std::filesystem::path& path) const;

  // --- the program's environment ----------------------------------------------
  // The program gets the variables in the order they were first set.
  void Set(const std::string& name, const std::string& value);
  void Unset(const std::string& name);
  [[nodiscard]] std::optional<std::string> Get(const std::string& name) const;
  [[nodiscard]] const Environment& Variables() const { return variables_; }

  [[nodiscard]] const FakeTools& Fakes() const { return fakes_; }

 private:
  [[nodiscard]] std::filesystem::path Resolve(const std::filesystem::path& path) const;
  void SetDefaultVariables();
  void SetDefaultWindowsVariables();

  Target target_;
  std::filesystem::path root_;
  Environment variables_;
  FakeTools fakes_;
};

}  // namespace velm::testing
