/*
 * Turns a Run into a child process, either run to its end for its output or described for the
 * caller to start.
 */
#include "cli/devtools.hpp"

#include <fmt/format.h>

#include "cli/errors.hpp"
#include "cli/frame.hpp"

namespace velm::devtools {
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
  // No input, so the child cannot wait for a key.
  spec.in = platform::Stdio::Null;
  Result<platform::Captured> captured = platform::RunCaptured(spec, run.limit);
  if (!captured) {
    // A timeout is recognised only by the end of the error text, and only when a limit was set.
    if (run.limit && captured.error().Text().ends_with("timed out")) {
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

// run.limit is not carried over to the returned spec.
platform::ChildSpec LongLived(const Run& run) {
  platform::ChildSpec spec = createCommand(run.program, run.args);
  spec.workingDirectory = run.workingDirectory;
  return spec;
}

}  // namespace velm::devtools
