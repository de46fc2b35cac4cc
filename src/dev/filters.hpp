#pragma once
// The filters that read the maker's build tools' output while the
// development environment of an older Electron template runs. Each reads its
// stream to the end: a reader that stalled would block the child once the
// pipe is full.
#include "core/usage.hpp"
#include "term/spinner.hpp"

namespace velm::dev {

// Standard output: tagged lines (":r:o:text") get coloured process labels,
// the bundler's compile status becomes `spinner`'s state and success or
// failure task lines, and compiles are timed as "compiling-renderer",
// "compiling-transport" and "full-dev-compile" events. Other lines pass on
// unchanged. The spinner is left as the last status set it.
void startCmdStdOutFilter(int fd, term::spinner::Spinner& spinner, core::UsageSession& events);

// Standard error: every line is printed after a red "Error:", except that a
// broken Electron installation becomes a warning saying how to repair it, and
// the stack trace after it is left out.
void startCmdStdErrFilter(int fd);

}  // namespace velm::dev
