#include "dev/yarn_child.hpp"

#include <signal.h>

#include <chrono>
#include <thread>
#include <utility>

#include "core/app.hpp"
#include "core/devtools.hpp"
#include "core/frame.hpp"

namespace velm::dev {
namespace {

// A child that reads velm's terminal shares velm's process group, so the
// terminal's Ctrl+C reaches both at once and the child may be reaped before
// velm's interrupt handling has raised its flag. A moment's wait tells an
// interrupt of the developer's from a child that died of its own SIGINT.
bool InterruptedWithVelm(const platform::ExitStatus& ended, core::App& app) {
  constexpr auto kGrace = std::chrono::seconds(1);
  constexpr auto kPoll = std::chrono::milliseconds(5);
  if (!ended.signaled || ended.code != 128 + SIGINT) {
    return app.CaughtSignalToTerminal;
  }
  const auto deadline = std::chrono::steady_clock::now() + kGrace;
  while (!app.CaughtSignalToTerminal && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPoll);
  }
  return app.CaughtSignalToTerminal;
}

}  // namespace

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
  app.ProcessesToCleanup.Add(child->Pid());
  if (app.CaughtSignalToTerminal) {
    // The interrupt may have read the list before the child was on it.
    (void)core::terminateProcess(child->Pid());
  }
  YarnChild started(std::move(*child));
  if (filtered) {
    started.filters_.emplace(
        startOutputFilters(started.child_.StdoutFd(), started.child_.StderrFd(), app.Session()));
  }
  return started;
}

Status YarnChild::Wait() {
  const Result<platform::ExitStatus> ended = child_.Wait();
  if (filters_) {
    filters_->Wait();
  }
  core::App& app = core::App::Current();
  if (ended) {
    // Reaped: its process id may be given to another process now.
    app.ProcessesToCleanup.Remove(child_.Pid());
  }
  if (!ended) {
    return app.CaughtSignalToTerminal ? Status() : Status(Fail(ended.error()));
  }
  if (InterruptedWithVelm(*ended, app)) {
    return {};
  }
  if (!ended->Success()) {
    return Fail(platform::DescribeExit(*ended));
  }
  return {};
}

}  // namespace velm::dev
