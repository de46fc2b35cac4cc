#pragma once
// A fresh folder under the system's temporary folder, removed with everything
// in it when the test is done.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace velm::testing {

class TempFolder {
 public:
  TempFolder() : path_(std::filesystem::canonical(MakeFolder())) {}
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  [[nodiscard]] const std::filesystem::path& Path() const { return path_; }

  // Writes `content` to a file below the folder, creating its parents.
  std::filesystem::path Write(const std::filesystem::path& relative, const std::string& content,
                              std::filesystem::perms perms = std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write) const {
    const std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << content;
    std::filesystem::permissions(file, perms);
    return file;
  }

 private:
  static std::string MakeFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velm-test-XXXXXX").string();
#ifdef _WIN32
    // No mkdtemp: a name of its own, taken only if no one took it first.
    do {
      pattern.replace(pattern.size() - 6, 6,
                      std::to_string(std::random_device()() % 1'000'000 + 1'000'000).substr(1));
    } while (!std::filesystem::create_directory(pattern));
    return pattern;
#else
    return ::mkdtemp(pattern.data());
#endif
  }

  std::filesystem::path path_;
};

}  // namespace velm::testing
