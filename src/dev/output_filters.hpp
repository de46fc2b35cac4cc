#pragma once
// Both filters on a running child's two output pipes, as guarded background
// tasks, and a way to know when they have read everything.
#include <latch>
#include <memory>
#include <utility>

#include "core/usage.hpp"

namespace velm::dev {

class RunningFilters {
 public:
  explicit RunningFilters(std::shared_ptr<std::latch> streamsRead) : streamsRead_(std::move(streamsRead)) {}
  RunningFilters(const RunningFilters&) = delete;
  RunningFilters& operator=(const RunningFilters&) = delete;
  RunningFilters(RunningFilters&&) = default;
  RunningFilters& operator=(RunningFilters&&) = delete;
  // Waits too: the descriptors must stay open while a filter reads them.
  ~RunningFilters() { Wait(); }

  // Returns once both streams have been read to their end (every writer of
  // the pipes has closed it), so the caller may close them without losing a line.
  void Wait() const {
    if (streamsRead_) {
      streamsRead_->wait();
    }
  }

 private:
  std::shared_ptr<std::latch> streamsRead_;
};

// Starts "startCmdStdOutFilter" on `stdoutFd` (with a new compile spinner,
// stopped when its filter ends) and "startCmdStdErrFilter" on `stderrFd`.
// The descriptors stay the caller's and must stay open until Wait() returns;
// `events` must not be null.
RunningFilters startOutputFilters(int stdoutFd, int stderrFd, std::shared_ptr<core::UsageSession> events);

}  // namespace velm::dev
