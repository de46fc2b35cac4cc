#include "dev/output_filters.hpp"

#include <functional>
#include <string>
#include <utility>

#include "core/run_guard.hpp"
#include "dev/filters.hpp"
#include "term/tasks.hpp"

namespace velm::dev {
namespace {

// Counts a filter as done however its task ends.
class DoneOnExit {
 public:
  explicit DoneOnExit(std::shared_ptr<std::latch> streamsRead) : streamsRead_(std::move(streamsRead)) {}
  DoneOnExit(const DoneOnExit&) = delete;
  DoneOnExit& operator=(const DoneOnExit&) = delete;
  ~DoneOnExit() { streamsRead_->count_down(); }

 private:
  std::shared_ptr<std::latch> streamsRead_;
};

void StartFilterTask(const std::string& label, std::shared_ptr<std::latch> streamsRead,
                     std::function<void()> filter) {
  core::goRoutineWithGracefulExit(
      [streamsRead = std::move(streamsRead), filter = std::move(filter)]() -> Status {
        const DoneOnExit done(streamsRead);
        filter();
        return {};
      },
      label);
}

}  // namespace

RunningFilters startOutputFilters(int stdoutFd, int stderrFd, std::shared_ptr<core::UsageSession> events) {
  auto streamsRead = std::make_shared<std::latch>(2);
  StartFilterTask("startCmdStdOutFilter", streamsRead, [stdoutFd, events = std::move(events)] {
    // The spinner ends with the stream: nothing is compiling any more once
    // the build tools have gone, and velm's own last lines need the console.
    const auto spinner = term::createSpinner();
    startCmdStdOutFilter(stdoutFd, *spinner, *events);
  });
  StartFilterTask("startCmdStdErrFilter", streamsRead, [stderrFd] { startCmdStdErrFilter(stderrFd); });
  return RunningFilters(std::move(streamsRead));
}

}  // namespace velm::dev
