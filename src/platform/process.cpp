/*
 * Holds the parts of Child and of captured runs that are the same on each system; waiting,
 * draining and reaping go through the detail functions. A captured run starts the child, fixes its
 * deadline, then reads the output to its end before asking for the exit status, all within that
 * one deadline. A pid has one owner: moves carry it along and Release gives it up.
 */
#include "platform/process.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "platform/process_detail.hpp"

namespace velm::platform {
namespace {

// Rounded up, so 0.4 ms left gives 1 ms, not 0; a deadline already past gives 0.
std::chrono::milliseconds TimeLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

}  // namespace

// A moved-from optional stays engaged, so status_ is exchanged as well; with pid_ at -1 the
// source's Release has no child to forget.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdoutFd_(std::move(other.stdoutFd_)),
      stderrFd_(std::move(other.stderrFd_)),
      stdinFd_(std::move(other.stdinFd_)),
      status_(std::exchange(other.status_, std::nullopt)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Release();
    pid_ = std::exchange(other.pid_, -1);
    stdoutFd_ = std::move(other.stdoutFd_);
    stderrFd_ = std::move(other.stderrFd_);
    stdinFd_ = std::move(other.stdinFd_);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

Child::~Child() {
  Release();
}

void Child::CloseStdin() {
  stdinFd_.Reset();
}

void Child::Release() {
  stdinFd_.Reset();
  stdoutFd_.Reset();
  stderrFd_.Reset();
  // A known status means the child was already collected, and its pid may by now belong to another
  // process.
  if (pid_ > 0 && !status_) {
    detail::ForgetChild(pid_);
  }
  pid_ = -1;
  status_.reset();
}

Result<ExitStatus> Child::Wait() {
  if (status_) {
    return *status_;
  }
  if (pid_ <= 0) {
    return Fail("waiting for a child that was never started");
  }
  auto ended = detail::AwaitExit(pid_);
  if (!ended) {
    return Fail(ended.error());
  }
  status_ = *ended;
  return *status_;
}

Result<CapturedRun> StartCaptured(const ChildSpec& spec, std::optional<std::chrono::milliseconds> limit) {
  ChildSpec captured = spec;
  captured.out = Stdio::Pipe;
  captured.err = spec.err == Stdio::Pipe ? Stdio::Pipe : Stdio::Null;
  auto child = StartChild(captured);
  if (!child) {
    return Fail(child.error());
  }
  child->CloseStdin();
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (limit) {
    deadline = std::chrono::steady_clock::now() + *limit;
  }
  return CapturedRun(std::move(*child), spec.program, deadline);
}

Result<Captured> CapturedRun::Finish() {
  Captured result;
  // Output comes first: a child blocked on a full pipe would never exit.
  if (!detail::DrainOutput(child_, result, deadline_)) {
    return Fail(detail::EndForRunningLate(child_, program_));  // the streams end with the tree
  }
  auto status = deadline_ ? child_.WaitFor(TimeLeft(*deadline_)) : child_.Wait();
  // WaitFor can also fail for other reasons, so the clock decides whether this was a timeout.
  if (!status && deadline_ && std::chrono::steady_clock::now() >= *deadline_) {
    return Fail(detail::EndForRunningLate(child_, program_));
  }
  if (!status) {
    return Fail(status.error());
  }
  result.status = *status;
  return result;
}

Result<Captured> RunCaptured(const ChildSpec& spec, std::optional<std::chrono::milliseconds> limit) {
  Result<CapturedRun> run = StartCaptured(spec, limit);
  if (!run) {
    return Fail(run.error());
  }
  return run->Finish();
}

namespace detail {

Error EndForRunningLate(Child& child, const std::string& program) {
  // Not waited for here: Release later leaves the killed child to ForgetChild.
  [[maybe_unused]] const Status killed = KillProcessTree(child.Pid());
  return Error::Wrap(program + " timed out", TimedOut);
}

}  // namespace detail
}  // namespace velm::platform
