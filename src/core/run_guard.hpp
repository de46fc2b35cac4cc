#pragma once
// What guards a run: how errors end a command, how failures end the process,
// how background tasks run guarded, and how long-lived children start and end.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crash/crash.hpp"
#include "platform/error.hpp"
#include "platform/process.hpp"

namespace velm::core {

// Sets up crash reports (DSN from the settings, release = Version); none
// under DO_NOT_TRACK. A DSN that cannot be used is printed and velm goes on
// without reports.
void setupSentry();

// The error path of a command that gives up: the error goes to the crash-report
// service, the process is marked for exit code 1, and its text is printed on a
// line of its own. The command then returns normally.
void PrintUnrecoverableErrAndSendToSentry(const Error& error);

// Runs `flow`; a failure escaping it (a C++ exception or anything thrown) is
// captured on `hub`, the two notice lines are printed, crash reports are
// flushed for at most 5 s, and the process exits with code 1.
void hubGracefulExit(const std::shared_ptr<crash::Hub>& hub, const std::function<void()>& flow);
// The same on the process hub, around the main flow.
void GracefulExit(const std::function<void()>& flow);

// Starts `task` on its own thread with its own crash-report hub tagged
// "thread" = `label`. An error it returns is reported and the process goes on;
// a failure escaping it ends the process through hubGracefulExit.
void goRoutineWithGracefulExit(std::function<Status()> task, const std::string& label);

// The description of a long-lived child in its own process group, so that the
// terminal's Ctrl+C reaches velm and velm decides when the child ends.
platform::ChildSpec createCommand(const std::string& program, std::vector<std::string> args);

// Ends a child and every process it started.
Status terminateProcess(pid_t pid);

// The one way a run ends, whatever ends it: every process velm started, and
// whatever they left behind, is ended first (the children an interrupt must
// end in their order), so nothing velm started outlives it; then the process
// exits with `code`, without running static destructors, since detached
// background tasks may still be using process-wide state.
[[noreturn]] void exitProcess(int code);

// Whether velm is being interrupted: its interrupt handling has begun, or a
// stop request has arrived that the interrupt thread has yet to take up. A
// child's failure seen while this holds is the interrupt's doing, whichever
// saw the Ctrl+C first: a child that reads velm's terminal shares velm's
// process group, the terminal signals the whole group before any of it can
// act, and so velm's own request is there before such a child can be reaped.
bool beingInterrupted();

// Leaves the rest of the run to the interrupt handling, which ends the
// children and exits with the run's code: nothing after an interrupt is the
// command's to report. Call only while beingInterrupted() holds.
[[noreturn]] void awaitInterruptExit();

}  // namespace velm::core
