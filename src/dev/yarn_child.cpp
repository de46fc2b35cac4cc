#include "dev/yarn_child.hpp"

#include <unistd.h>

#include <csignal>
#include <utility>

#include "core/app.hpp"
#include "core/devtools.hpp"
#include "core/frame.hpp"
#include "platform/terminal.hpp"

namespace velm::dev {
namespace {

// A child in velm's process group may end of the terminal's Ctrl+C before
// velm's own interrupt handling has marked the run as interrupted.
bool EndedByCtrlC(const platform::ExitStatus& status) {
  return status.signaled && status.code == 128 + SIGINT;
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
  } else if (platform::IsTerminal(STDIN_FILENO)) {
    // A script handed the terminal may read it (a watcher's keys, a prompt),
    // and the terminal stops any process outside its foreground group that
    // does. So it stays in velm's group: Ctrl+C then reaches it beside velm,
    // which ends its whole tree all the same.
    spec.ownProcessGroup = false;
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
  if (app.CaughtSignalToTerminal || (ended && EndedByCtrlC(*ended))) {
    return {};
  }
  if (!ended) {
    return Fail(ended.error());
  }
  if (!ended->Success()) {
    return Fail(platform::DescribeExit(*ended));
  }
  return {};
}

}  // namespace velm::dev
