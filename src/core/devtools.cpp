#include "core/devtools.hpp"

#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/run_guard.hpp"
#include "text/printable.hpp"

namespace velm::core::devtools {
namespace {

platform::ChildSpec SpecFor(const Run& run) {
  platform::ChildSpec spec;
  spec.program = run.program;
  spec.args = run.args;
  spec.workingDirectory = run.workingDirectory;
  return spec;
}

// A run that ended with another code than 0, named by what was run. The
// arguments may come from project files: they are made printable.
Error ExitFailure(const Run& run, const platform::ExitStatus& status) {
  return Error(text::Printable(
      fmt::format("{} {}: {}", run.program, fmt::join(run.args, " "), platform::DescribeExit(status))));
}

}  // namespace

PendingOutput StartCapture(const Run& run) {
  platform::ChildSpec spec = SpecFor(run);
  spec.in = platform::Stdio::Null;
  // A tool run past its limit is ended with its group as well as its tree.
  spec.ownProcessGroup = true;
  return PendingOutput(run, platform::StartCaptured(spec, run.limit));
}

Result<std::string> PendingOutput::Collect() {
  Result<platform::Captured> captured = started_ ? started_->Finish() : Fail(started_.error());
  if (!captured) {
    if (captured.error().Is(platform::TimedOut)) {
      return Fail(TimeoutError);
    }
    return Fail(captured.error());
  }
  if (!captured->status.Success()) {
    return Fail(ExitFailure(run_, captured->status));
  }
  return std::move(captured->out);
}

Result<std::string> CaptureOutput(const Run& run) {
  return StartCapture(run).Collect();
}

Status RunInConsole(const Run& run) {
  Result<platform::Child> child = platform::StartChild(SpecFor(run));
  if (!child) {
    return Fail(child.error());
  }
  Result<platform::ExitStatus> status = child->Wait();
  if (!status) {
    return Fail(status.error());
  }
  if (!status->Success()) {
    return Fail(ExitFailure(run, *status));
  }
  return {};
}

platform::ChildSpec LongLived(const Run& run) {
  platform::ChildSpec spec = createCommand(run.program, run.args);
  spec.workingDirectory = run.workingDirectory;
  return spec;
}

}  // namespace velm::core::devtools
