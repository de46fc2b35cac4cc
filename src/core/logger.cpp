#include "core/logger.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "core/run_guard.hpp"
#include "platform/files.hpp"

namespace velm::core {
namespace {

// The bare line: the message and a line feed. No time, no level, no fields.
class TextFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    dest.append(msg.payload.begin(), msg.payload.end());
    dest.push_back('\n');
  }
  [[nodiscard]] std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<TextFormatter>();
  }
};

// Writes each formatted entry to a descriptor in one write(2) call, so a line
// never interleaves with another thread's, nor with a renderer's frame.
//
// A terminal (and /dev/null) keeps each write whole against every other
// writer by itself, as the renderer's frames already rely on; lines to one
// are written without the lock. Threads printing at a high rate (the hoist's
// request threads) would otherwise queue on the lock and wait out one
// another's time slices. Files and pipes keep the lock: a pipe splits long
// writes, and some files do not order writes of threads sharing them.
class DescriptorSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  explicit DescriptorSink(int fd) { SetDescriptor(fd); }
  // A line printed while another thread redirects may still take the old
  // descriptor's way.
  void SetDescriptor(int fd) {
    std::lock_guard lock(mutex_);
    struct stat status {};
    const bool unlocked = ::fstat(fd, &status) == 0 && S_ISCHR(status.st_mode);
    if (!unlocked) {
      unlocked_ = false;
    }
    fd_ = fd;
    unlocked_ = unlocked;
  }
  void WriteRaw(std::string_view text) { WriteLine(text); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    WriteLine(std::string_view(line.data(), line.size()));
  }
  void flush_() override {}

 private:
  void WriteLine(std::string_view text) {
    if (unlocked_) {
      WriteAll(fd_, text);
      return;
    }
    std::lock_guard lock(mutex_);
    WriteAll(fd_, text);
  }
  static void WriteAll(int fd, std::string_view text) {
    (void)platform::WriteAll(fd, text);  // nowhere left to print; losing a line beats crashing
  }
  std::mutex mutex_;
  std::atomic<int> fd_{-1};
  std::atomic<bool> unlocked_{false};
};

struct ProcessLogger {
  std::shared_ptr<DescriptorSink> sink = std::make_shared<DescriptorSink>(STDOUT_FILENO);
  spdlog::logger logger{"velm", sink};
  ProcessLogger() {
    sink->set_formatter(std::make_unique<TextFormatter>());
    logger.set_level(spdlog::level::info);
  }
};

// Never destroyed: background threads may still log while the process exits.
ProcessLogger& Instance() {
  static ProcessLogger& instance = *new ProcessLogger;
  return instance;
}

spdlog::level::level_enum ToSpdlog(LogLevel level) {
  switch (level) {
    case LogLevel::Trace:
      return spdlog::level::trace;
    case LogLevel::Debug:
      return spdlog::level::debug;
    case LogLevel::Info:
      return spdlog::level::info;
    case LogLevel::Warning:
      return spdlog::level::warn;
    case LogLevel::Error:
      return spdlog::level::err;
    case LogLevel::Fatal:
      return spdlog::level::critical;
  }
  return spdlog::level::info;
}

}  // namespace

void Logger::Write(LogLevel level, std::string_view message) {
  Instance().logger.log(ToSpdlog(level), spdlog::string_view_t(message.data(), message.size()));
  if (level == LogLevel::Fatal) {
    exitProcess(1);
  }
}

void Logger::Print(std::string_view text) {
  Instance().sink->WriteRaw(text);
}

void Logger::RedirectForTesting(int fd) {
  Instance().sink->SetDescriptor(fd);
}

void Logger::Unreachable() {
  exitProcess(1);
}

}  // namespace velm::core
