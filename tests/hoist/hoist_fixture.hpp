#pragma once
// A hoist service on a free loopback port, a usage session that records what
// the hoist writes, and what the log and standard error received.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/logger.hpp"
#include "hoist/listener.hpp"
#include "hoist/service.hpp"
#include "core/usage.hpp"
#include "support/processes.hpp"

namespace velm::hoist::testing {

class RecordingSession final : public core::UsageSession {
 public:
  std::shared_ptr<core::UsageEvent> AddEvent(const std::string& /*name*/) override {
    return core::NoUsageSession()->AddEvent("");
  }
  void SetMetadata(const std::string& key, core::UsageValue value) override {
    std::lock_guard lock(mutex_);
    metadata_[key] = std::get<bool>(value);
  }
  [[nodiscard]] std::map<std::string, bool> Metadata() const {
    std::lock_guard lock(mutex_);
    return metadata_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, bool> metadata_;
};

// A session whose store broke: every write throws.
class BrokenSession final : public core::UsageSession {
 public:
  std::shared_ptr<core::UsageEvent> AddEvent(const std::string& /*name*/) override {
    throw std::runtime_error("the session store is gone");
  }
  void SetMetadata(const std::string& /*key*/, core::UsageValue /*value*/) override {
    throw std::runtime_error("the session store is gone");
  }
};

// A file in memory that tests point output at and read back.
class MemoryFile {
 public:
  MemoryFile() : file_(::memfd_create("velm-hoist-test", MFD_CLOEXEC)) {}
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() { ::close(file_); }

  [[nodiscard]] int Descriptor() const { return file_; }
  [[nodiscard]] std::string Text() const {
    std::string text;
    char buffer[4096];
    for (off_t offset = 0;;) {
      const ssize_t got = ::pread(file_, buffer, sizeof buffer, offset);
      if (got <= 0) {
        return text;
      }
      text.append(buffer, static_cast<std::size_t>(got));
      offset += got;
    }
  }
  // Waits until the text holds `part` (output of another thread), and
  // returns the text then.
  [[nodiscard]] std::string AwaitText(const std::string& part) const {
    std::string text;
    velm::testing::PollUntil([&] {
      text = Text();
      return text.find(part) != std::string::npos;
    });
    return text;
  }

 private:
  int file_;
};

// What the process log prints until the end of the scope.
class LogCapture : public MemoryFile {
 public:
  LogCapture() { core::Logger::RedirectForTesting(Descriptor()); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture() { core::Logger::RedirectForTesting(STDOUT_FILENO); }
};

// What reaches standard error until the end of the scope.
class StderrCapture : public MemoryFile {
 public:
  StderrCapture() : saved_(::dup(STDERR_FILENO)) { ::dup2(Descriptor(), STDERR_FILENO); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  ~StderrCapture() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

// The hoist's service on a port the system chose, until the end of the scope.
class RunningHoist {
 public:
  explicit RunningHoist(std::shared_ptr<core::UsageSession> session = nullptr) : service_(std::move(session)) {
    Result<LoopbackListener> listener = LoopbackListener::Open(0);
    if (!listener) {
      throw std::runtime_error(listener.error().Text());
    }
    port_ = listener->Port();
    thread_ = std::thread([this, listener = std::move(*listener)]() mutable {
      static_cast<void>(service_.Serve(std::move(listener)));
    });
    velm::testing::PollUntil([this] { return service_.IsServing(); });
  }
  RunningHoist(const RunningHoist&) = delete;
  RunningHoist& operator=(const RunningHoist&) = delete;
  ~RunningHoist() {
    service_.Stop();
    thread_.join();
  }

  [[nodiscard]] int Port() const { return port_; }
  [[nodiscard]] std::unique_ptr<httplib::Client> Client() const {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client->set_connection_timeout(std::chrono::seconds(10));
    client->set_read_timeout(std::chrono::seconds(10));
    return client;
  }

 private:
  Service service_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace velm::hoist::testing
