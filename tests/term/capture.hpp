#pragma once
// Doubles shared by the console tests: a sink that keeps every write call, a
// reporter that keeps what the writer reports, and standard output sent to a
// file for the length of a scope.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "term/console.hpp"
#include "term/sink.hpp"
#include "term/uilive.hpp"

namespace velm::testing {

class CaptureSink final : public term::Sink {
 public:
  Status Write(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    writes_.emplace_back(bytes);
    return {};
  }
  [[nodiscard]] std::vector<std::string> Writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  [[nodiscard]] std::string All() const {
    std::string all;
    for (const std::string& write : Writes()) {
      all += write;
    }
    return all;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    writes_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> writes_;
};

class RecordingReporter final : public term::uilive::Reporter {
 public:
  void SetExtra(const std::string& key, nlohmann::json value) override {
    std::lock_guard lock(mutex_);
    extras[key] = std::move(value);
  }
  void Message(const std::string& message) override {
    std::lock_guard lock(mutex_);
    messages.push_back(message);
  }
  std::mutex mutex_;
  nlohmann::json extras = nlohmann::json::object();
  std::vector<std::string> messages;
};

// Standard output goes to a temporary file until Finish() or the end of scope.
class StdoutToFile {
 public:
  StdoutToFile()
      : path_(std::filesystem::temp_directory_path() / ("velm-stdout-" + std::to_string(::getpid()))) {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
#if defined(_WIN32)
    const int file =
        ::_wopen(path_.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
#endif
    ::dup2(file, STDOUT_FILENO);
    ::close(file);
  }
  StdoutToFile(const StdoutToFile&) = delete;
  StdoutToFile& operator=(const StdoutToFile&) = delete;
  ~StdoutToFile() {
    Finish();
  }

  // Puts standard output back and returns what reached the file.
  std::string Finish() {
    if (saved_ >= 0) {
      std::fflush(stdout);
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
      saved_ = -1;
    }
    std::ifstream in(path_, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path_);
    return content;
  }

 private:
  std::filesystem::path path_;
  int saved_ = -1;
};

// Standard output as `console` says for the length of a scope: tests choose a
// terminal or its absence rather than take the one they run with.
class ScopedConsole {
 public:
  explicit ScopedConsole(term::Console console) { term::SetConsole(console); }
  ScopedConsole(const ScopedConsole&) = delete;
  ScopedConsole& operator=(const ScopedConsole&) = delete;
  ~ScopedConsole() { term::SetConsole(before_); }

 private:
  term::Console before_ = term::StdoutConsole();
};

inline constexpr term::Console kColourTerminal{.terminal = true, .colourWanted = true};
inline constexpr term::Console kNoTerminal{.terminal = false, .colourWanted = true};

// No carriage return and no escape sequence: what a transcript may hold.
inline ::testing::AssertionResult IsTranscript(const std::string& text) {
  if (text.find_first_of("\r\x1b") == std::string::npos) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "redraws or escapes in " << ::testing::PrintToString(text);
}

inline term::uilive::SizeProbe FixedSize(int width, int height) {
  return [width, height] { return platform::TerminalSize{.width = width, .height = height}; };
}

}  // namespace velm::testing
