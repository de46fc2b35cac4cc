#pragma once
// The private world of one registry or download test: HOME, the
// configuration and cache folders in a temporary folder, the `registry`
// setting pointed at a loopback fake, and the logger's lines captured.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "config/store.hpp"
#include "core/app.hpp"
#include "core/logger.hpp"
#include "support/registry_fake.hpp"
#include "support/scoped_environment.hpp"
#include "support/temp_folder.hpp"

namespace velm::testing {

inline std::string Sha512Of(const std::string& data) {
  std::string digest(64, '\0');
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &length, EVP_sha512(),
             nullptr);
  return digest;
}

// "sha512-" and the Base64 of the data's digest, as the registry publishes it.
inline std::string IntegrityOf(const std::string& data) {
  const std::string digest = Sha512Of(data);
  std::string text(90, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(digest.data()), 64);
  text.resize(static_cast<std::size_t>(length));
  return "sha512-" + text;
}

// core::Logger lines go to a file for the lifetime of the capture.
class LogCapture {
 public:
  explicit LogCapture(const std::filesystem::path& file)
      : file_(file), fd_(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {
    core::Logger::RedirectForTesting(fd_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture() {
    core::Logger::RedirectForTesting(STDOUT_FILENO);
    ::close(fd_);
  }
  [[nodiscard]] std::string Text() const {
    std::ifstream in(file_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::filesystem::path file_;
  int fd_;
};

// Limits short enough that a test of a silent server ends quickly.
inline constexpr core::NetworkLimits kTestLimits{
    .connect = std::chrono::milliseconds(500),
    .request = std::chrono::milliseconds(500),
    .downloadStall = std::chrono::seconds(1),
    .versionLookupWait = std::chrono::milliseconds(200),
};

class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest()
      : environment_({{"HOME", (temp_.Path() / "home").string()},
                      {"XDG_CONFIG_HOME", (temp_.Path() / "config").string()},
                      {"XDG_CONFIG_DIRS", (temp_.Path() / "system").string()},
                      {"XDG_CACHE_HOME", (temp_.Path() / "user-cache").string()},
                      {"http_proxy", std::nullopt},
                      {"https_proxy", std::nullopt},
                      {"HTTPS_PROXY", std::nullopt},
                      {"ALL_PROXY", std::nullopt},
                      {"all_proxy", std::nullopt}}),
        log_(temp_.Path() / "log.txt") {
    app_->Config().Set(config::kRegistry, registry_.BaseUrl());
    app_->Config().Set(config::kCache, CacheFolder().string());
  }

  [[nodiscard]] std::filesystem::path CacheFolder() const { return temp_.Path() / "downloads"; }
  [[nodiscard]] std::string Logged() const { return log_.Text(); }

  TempFolder temp_;
  ScopedEnvironment environment_;
  LogCapture log_;
  RegistryFake registry_;
  core::ScopedApp app_{kTestLimits};
};

}  // namespace velm::testing
