#pragma once
// What runs around every command, and what ends an invocation early.
#include "commands/command.hpp"

namespace velm {

// Before every command's own action: resolves the working directory and marks
// the run in crash reports. Ends the process with exit code 1 when the working
// directory cannot be determined.
void preRunAll(const commands::Invocation& invocation);
// After every command's own action: clean-up, then exit code 1 when an
// unrecoverable error was reported.
void postRunAll(const commands::Invocation& invocation);
// The end-of-invocation steps; serialised, since the interrupt thread may run
// them beside the main thread.
void cleanup();
// Starts the thread that waits for Ctrl+C and terminate requests: it runs the
// clean-up, ends every started child with its tree, and exits.
void StartInterruptHandling();

}  // namespace velm
