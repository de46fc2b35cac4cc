/*
 * Starts yarn as a long-lived child and later waits for it. startYarn lists the process id for
 * cleanup and attaches the filters; Wait takes the id off once the child is reaped.
 */
#include "dev/yarn_child.hpp"

#include <utility>

#include "core/app.hpp"
#include "core/devtools.hpp"
#include "core/run_guard.hpp"

namespace velm::dev {
Result<YarnChild> startYarn(const YarnScript& script) {
  platform::ChildSpec spec = core::devtools::LongLived(
      {.program = core::devtools::kYarn, .args = script.args, .workingDirectory = script.directory});
  spec.environment = script.environment;
  const bool filtered = script.console == Console::Filtered;
  if (filtered) {
    spec.in = platform::Stdio::Null;
    spec.out = platform::Stdio::Pipe;
    spec.err = platform::Stdio::Pipe;
  }
  Result<platform::Child> child = platform::StartChild(spec);
  if (!child) {
    return Fail(child.error());
  }
  core::App& app = core::App::Current();
  // Listed before the filters start, so an interrupt in between already finds the child.
  app.ProcessesToCleanup.Add(child->Pid());
  YarnChild started(std::move(*child));
  if (filtered) {
    started.filters_.emplace(
        startOutputFilters(started.child_.StdoutFd(), started.child_.StderrFd(), app.Session()));
  }
  return started;
}

Status YarnChild::Wait() {
  const Result<platform::ExitStatus> ended = child_.Wait();
  // Done even when waiting for the child failed: its last output may still sit in the pipes.
  if (filters_) {
    filters_->Wait();
  }
  core::App& app = core::App::Current();
  if (ended) {
    // Reaped: its process id may be given to another process now.
    app.ProcessesToCleanup.Remove(child_.Pid());
  }
  if (ended && ended->Success()) {
    return {};
  }
  // An interrupt hides a failed wait as well as a bad exit status.
  if (core::beingInterrupted()) {
    return {};
  }
  if (!ended) {
    return Fail(ended.error());
  }
  return Fail(platform::DescribeExit(*ended));
}

}  // namespace velm::dev
