#pragma once
// What the Windows tests share: variables and folders put back afterwards.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <utility>

namespace velm::testing {

// Sets (or, with nullopt, removes) one variable of the C runtime's
// environment, which velm reads, and puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(std::wstring name, const std::optional<std::wstring>& value) : name_(std::move(name)) {
    if (const wchar_t* old = ::_wgetenv(name_.c_str())) {
      old_ = old;
    }
    Set(value);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ~ScopedVariable() { Set(old_); }

 private:
  void Set(const std::optional<std::wstring>& value) {
    ::_wputenv_s(name_.c_str(), value ? value->c_str() : L"");  // empty removes it
  }

  std::wstring name_;
  std::optional<std::wstring> old_;
};

// A fresh folder under the temporary folder, removed with what it holds.
class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    for (;;) {
      path_ = std::filesystem::temp_directory_path() / ("velm-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(path_)) {
        break;
      }
    }
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  [[nodiscard]] const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace velm::testing
