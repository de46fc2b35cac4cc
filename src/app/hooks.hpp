#pragma once
// What runs around every command, and what ends an invocation early.
#include "commands/command.hpp"
#include "core/app.hpp"

namespace velm::app {

// The clean-up steps every invocation has, whatever its command: the timed
// cache saved, the latest session upload waited for, crash reports flushed.
// Registered before the command line is parsed, so an interrupt at any point
// runs them.
void RegisterCleanupSteps(core::App& app);

// The first step of the hooks, taken as soon as the command line names a
// command and its arguments fit: node, yarn and git start answering while
// velm reads its configuration. Nothing when the command runs no hooks, under
// DO_NOT_TRACK, or when the working directory cannot be determined (which
// preRunAll reports).
void askToolsEarly(const commands::CommandSpec& spec, const commands::Invocation& invocation);

// Before every command's own action: resolves the working directory, marks
// the run in crash reports, starts the session upload and the lookup of the
// newest velm, shows the update notice and opens the usage session (unless
// DO_NOT_TRACK). Ends the process with exit code 1 when the working
// directory cannot be determined.
void preRunAll(const commands::CommandSpec& spec, const commands::Invocation& invocation);
// After every command's own action: a lookup of the newest velm still under
// way is waited for once more (at most the same limit as before the command),
// then clean-up (the session stored, once more uploaded when it ran longer
// than 10 seconds, the timed cache saved), then exit code 1 when an
// unrecoverable error was reported.
void postRunAll(const commands::Invocation& invocation);

// Starts the thread that waits for Ctrl+C and terminate requests: it runs the
// clean-up, ends every started child with its tree, and exits.
void StartInterruptHandling(core::App& app);

}  // namespace velm::app
