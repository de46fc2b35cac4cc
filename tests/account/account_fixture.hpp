/*
 * Gives each test its own folder, VELM_ environment, logger output and application. SetUp points
 * the environment into the folder before the application starts, and sets the fake's address last,
 * once there is a configuration to set it in. Environment, working directory and logger target
 * belong to the whole process, so these tests must not run side by side in one process.
 */
#pragma once
// A velm configuration in a temporary folder, pointed at a Vorn fake, with the
// logger's lines captured: what every account test starts from.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "config/store.hpp"
#include "configuration/configuration.hpp"
#include "core/app.hpp"
#include "core/logger.hpp"
#include "support/vorn_fake.hpp"

namespace velm::testing {

class AccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "velm-vorn-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern has to be writable and afterwards
    // holds the real path.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ClearVelmEnvironment();
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root_ / "system").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    previousDirectory_ = std::filesystem::current_path();
    std::filesystem::current_path(root_);

    // Output() opens this file anew by its path, so reading it does not move the position the
    // logger writes at.
    output_ = ::open((root_ / "output.txt").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(output_, 0);
    core::Logger::RedirectForTesting(output_);

    app_.emplace();
    configuration::initConfig("");
    core::App::Current().Config().Set(config::kVorn, vorn_.BaseUrl());
  }

  void TearDown() override {
    // The logger leaves the descriptor before it is closed, and the process leaves the folder
    // before it is removed.
    core::Logger::RedirectForTesting(STDOUT_FILENO);
    ::close(output_);
    app_.reset();
    ClearVelmEnvironment();
    std::filesystem::current_path(previousDirectory_);
    std::filesystem::remove_all(root_);
  }

  // Everything velm printed through the logger so far.
  [[nodiscard]] std::string Output() const { return ReadFile(root_ / "output.txt"); }

  [[nodiscard]] std::filesystem::path ConfigFile() const { return root_ / "config/vantile/velm/config.yaml"; }

  static std::string ReadFile(const std::filesystem::path& file) {
    // A file that cannot be opened reads as empty and raises no failure.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // As a user gives them for a login without prompting: through the environment.
  static void SetCredentials(const std::string& email, const std::string& password) {
    ::setenv("VELM_EMAIL", email.c_str(), 1);
    ::setenv("VELM_PASSWORD", password.c_str(), 1);
  }

  VornFake vorn_;
  std::filesystem::path root_;

 private:
  static void ClearVelmEnvironment() {
    // Only these names are cleared; a new VELM_ setting has to be added, or the developer's own
    // value reaches the tests.
    for (const char* key :
         {"VORN", "REGISTRY", "EMAIL", "PASSWORD", "TOKEN", "CHANNEL", "CACHE", "MACHINE_ID"}) {
      ::unsetenv((std::string("VELM_") + key).c_str());
    }
  }

  std::filesystem::path previousDirectory_;
  int output_ = -1;
  // Empty until SetUp has prepared the environment, which a plain member would be too early for.
  std::optional<core::ScopedApp> app_;
};

}  // namespace velm::testing
