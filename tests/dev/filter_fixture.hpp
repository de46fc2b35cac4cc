#pragma once
// Doubles for the output filters' tests: a session that keeps its events,
// the logger's lines kept in a file, and input streams from files or pipes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/logger.hpp"
#include "core/usage.hpp"
#include "platform/unique_fd.hpp"
#include "support/temp_folder.hpp"

namespace velm::dev::testing {

// Equality of texts too long to print whole: a difference shows where it starts.
inline ::testing::AssertionResult SameText(const std::string& actual, const std::string& expected) {
  if (actual == expected) {
    return ::testing::AssertionSuccess();
  }
  const auto firstDifference = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  const auto at = static_cast<std::size_t>(firstDifference.first - actual.begin());
  return ::testing::AssertionFailure()
         << actual.size() << " bytes instead of " << expected.size() << ", first difference at byte " << at
         << ": " << ::testing::PrintToString(actual.substr(at, 40)) << " instead of "
         << ::testing::PrintToString(expected.substr(at, 40));
}

// An event's name and how often its duration was set.
struct EventRecord {
  std::string name;
  int durationsSet = 0;
  bool operator==(const EventRecord&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const EventRecord& event) {
  return out << event.name << " x" << event.durationsSet;
}

class RecordedEvents final : public core::UsageSession {
 public:
  void SetMetadata(const std::string& /*key*/, core::UsageValue /*value*/) override {}
  std::shared_ptr<core::UsageEvent> AddEvent(const std::string& name) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::make_shared<Event>(*this, name));
    return events_.back();
  }
  [[nodiscard]] std::vector<EventRecord> Records() const {
    std::lock_guard lock(mutex_);
    std::vector<EventRecord> records;
    for (const auto& event : events_) {
      records.push_back({event->name, event->durationsSet});
    }
    return records;
  }

 private:
  struct Event final : core::UsageEvent {
    Event(RecordedEvents& owner, std::string eventName) : events(owner), name(std::move(eventName)) {}
    void SetMetadata(const std::string& /*key*/, core::UsageValue /*value*/) override {}
    void SetDuration() override {
      std::lock_guard lock(events.mutex_);
      ++durationsSet;
    }
    RecordedEvents& events;
    std::string name;
    int durationsSet = 0;
  };
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Event>> events_;
};

// The logger writes into a file until the end of the scope.
class LogCapture {
 public:
  LogCapture() : path_(folder_.Path() / "log") {
    file_.Reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600));
    core::Logger::RedirectForTesting(file_.Get());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture() { core::Logger::RedirectForTesting(STDOUT_FILENO); }

  [[nodiscard]] std::string Text() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  velm::testing::TempFolder folder_;
  std::filesystem::path path_;
  platform::UniqueFd file_;
};

// `content` as a stream to read from start to end.
class InputFile {
 public:
  explicit InputFile(const std::string& content) {
    const std::filesystem::path path = folder_.Write("input", content);
    fd_.Reset(::open(path.c_str(), O_RDONLY));
  }
  [[nodiscard]] int Fd() const { return fd_.Get(); }

 private:
  velm::testing::TempFolder folder_;
  platform::UniqueFd fd_;
};

// A pipe whose read end a filter reads while the test writes, bit by bit.
class InputPipe {
 public:
  InputPipe() {
    int ends[2];
    if (::pipe(ends) == 0) {
      read_.Reset(ends[0]);
      write_.Reset(ends[1]);
    }
  }
  [[nodiscard]] int ReadFd() const { return read_.Get(); }
  [[nodiscard]] bool Send(std::string_view text) const {
    while (!text.empty()) {
      const ssize_t written = ::write(write_.Get(), text.data(), text.size());
      if (written <= 0) {
        return false;
      }
      text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }
  // The reader sees the end of the stream.
  void Close() { write_.Reset(); }

 private:
  platform::UniqueFd read_;
  platform::UniqueFd write_;
};

}  // namespace velm::dev::testing
