/*
 * SetUp makes the folders, points the environment, current folder and logger at them, and only
 * then creates the application; TearDown drops the application first and then puts the rest back.
 * Environment changes go through SetVariable, which remembers what TearDown has to restore. Tests
 * lay out files, drive the store through Global, and read the outcome back from disk and from the
 * captured log. The environment, current folder and logger belong to the whole process, so two of
 * these tests cannot run at once in one process.
 */
#pragma once
// A private world for the configuration store: temporary user, machine and
// working folders that the process environment and current directory point
// at, a clean process store, and the logger's lines captured in a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "config/store.hpp"
#include "core/app.hpp"
#include "core/logger.hpp"
#include "core/settings.hpp"

namespace velm::config::testing {

namespace fs = std::filesystem;
namespace settings = core::settings;
using core::App;
using core::Logger;
using core::ScopedApp;

// The store of the test's own application.
inline Store& Global() {
  // Looked up on each call, so a nested ScopedApp in a test is the one that answers while it
  // lives.
  return App::Current().Config();
}

class ConfigFixture : public ::testing::Test {
 public:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velm-config-XXXXXX").string();
    // mkdtemp fills in the X's in place, so `pattern` must be writable and holds the real name
    // afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // Links in the temporary path are resolved, so paths built from root_ match those derived from
    // the current directory.
    root_ = fs::canonical(pattern);
    fs::create_directories(root_ / "home");
    fs::create_directories(LocalDir());
    SetVariable("HOME", (root_ / "home").string());
    // Named but not created, so that tests can watch the user folder being made.
    SetVariable("XDG_CONFIG_HOME", (root_ / "user").string());
    SetVariable("XDG_CONFIG_DIRS", (root_ / "machine").string() + ":" + (root_ / "machine-2").string());
    for (const char* name : {"VELM_VORN", "VELM_REGISTRY", "VELM_EMAIL", "VELM_PASSWORD", "VELM_TOKEN",
                             "VELM_CHANNEL", "VELM_CACHE", "VELM_MACHINE_ID"}) {
      SetVariable(name, std::nullopt);
    }
    previousDirectory_ = fs::current_path();
    fs::current_path(LocalDir());
    logFd_ = ::open((root_ / "log.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(logFd_, 0);
    Logger::RedirectForTesting(logFd_);
    app_.emplace();
  }

  void TearDown() override {
    // Goes first, while the folders and variables it was started with still exist.
    app_.reset();
    // The logger must let go of the descriptor before it is closed.
    Logger::RedirectForTesting(STDOUT_FILENO);
    if (logFd_ >= 0) {
      ::close(logFd_);
    }
    // Empty when SetUp stopped early; GoogleTest calls TearDown even then.
    if (!previousDirectory_.empty()) {
      fs::current_path(previousDirectory_);
    }
    for (const auto& [name, value] : savedVariables_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Changes a process variable until the test ends; nullopt unsets it.
  void SetVariable(const std::string& name, const std::optional<std::string>& value) {
    // Only the first change records the old value; a second one would save the test's own value as
    // the original.
    if (!savedVariables_.contains(name)) {
      const char* old = ::getenv(name.c_str());
      savedVariables_[name] = old == nullptr ? std::nullopt : std::optional<std::string>(old);
    }
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

  [[nodiscard]] const fs::path& Root() const { return root_; }
  [[nodiscard]] fs::path UserDir() const { return root_ / "user" / "vantile" / "velm"; }
  [[nodiscard]] fs::path MachineDir() const { return root_ / "machine" / "vantile" / "velm"; }
  [[nodiscard]] fs::path LocalDir() const { return root_ / "work"; }

  static fs::path WriteFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  static std::optional<std::string> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The settings a file holds, read back in the format its extension names.
  static std::map<std::string, std::string> SettingsIn(const fs::path& file) {
    const std::optional<std::string> text = ReadFile(file);
    if (!text) {
      ADD_FAILURE() << file << " does not exist";
      return {};
    }
    // Drops the dot, ".yaml" to "yaml", so `file` must have an extension.
    auto parsed = ParseConfigText(*text, file.extension().string().substr(1));
    if (!parsed) {
      ADD_FAILURE() << file << ": " << parsed.error().Text();
      return {};
    }
    return *parsed;
  }

  static mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // Masks off the file type, so the result compares directly with 0600 or 0700.
    return info.st_mode & 07777;
  }

  // What the logger printed so far.
  [[nodiscard]] std::string Logged() const { return ReadFile(root_ / "log.txt").value_or(""); }

  // The defaults the command tree registers before the configuration loads.
  static void RegisterVelmDefaults() {
    Global().SetDefault(kChannel, "latest");
    Global().SetDefault(kVorn, settings::ProductionVorn());
    Global().SetDefault(kRegistry, settings::ProductionRegistry());
  }

 private:
  fs::path root_;
  fs::path previousDirectory_;
  int logFd_ = -1;
  std::map<std::string, std::optional<std::string>> savedVariables_;
  // Optional so that it can start after the environment is ready and end before that is undone.
  std::optional<ScopedApp> app_;
};

}  // namespace velm::config::testing
