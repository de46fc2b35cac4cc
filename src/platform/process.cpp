#include "platform/process.hpp"

#include <utility>

#include "platform/process_detail.hpp"

namespace velm::platform {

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

namespace detail {

Error EndForRunningLate(Child& child, const std::string& program) {
  [[maybe_unused]] const Status killed = KillProcessTree(child.Pid());
  return Error::Wrap(program + " timed out", TimedOut);
}

}  // namespace detail
}  // namespace velm::platform
