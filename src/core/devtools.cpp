#include "core/devtools.hpp"

#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/frame.hpp"

namespace velm::core::devtools {
namespace {

platform::ChildSpec SpecFor(const Run& run) {
  platform::ChildSpec spec;
  spec.program = run.program;
  spec.args = run.args;
  spec.workingDirectory = run.workingDirectory;
  return spec;
}

}  // namespace

Result<std::string> CaptureOutput(const Run& run) {
  platform::ChildSpec spec = SpecFor(run);
  spec.in = platform::Stdio::Null;
  Result<platform::Captured> captured = platform::RunCaptured(spec, run.limit);
  if (!captured) {
    if (captured.error().Is(platform::TimedOut)) {
      return Fail(TimeoutError);
    }
    return Fail(captured.error());
  }
  if (!captured->status.Success()) {
    return Fail(
        fmt::format("{} {}: exit status {}", run.program, fmt::join(run.args, " "), captured->status.code));
  }
  return std::move(captured->out);
}

platform::ChildSpec LongLived(const Run& run) {
  platform::ChildSpec spec = createCommand(run.program, run.args);
  spec.workingDirectory = run.workingDirectory;
  return spec;
}

}  // namespace velm::core::devtools
