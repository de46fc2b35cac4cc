#pragma once
// Interrupt and terminate requests (Ctrl+C, kill, hang-up) delivered to a
// thread that waits for them, instead of to an asynchronous handler.
namespace velm::platform {

enum class Stop { Interrupt, Terminate };

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and every thread it
// starts afterwards. Call it first thing in main, before any thread exists, so
// that only WaitForStopRequest receives them.
void BlockStopSignals();
// Waits until one of the blocked signals arrives; SIGINT is an interrupt,
// SIGTERM and SIGHUP are terminate requests. The signal is left pending, so
// StopRequested answers the same before and after this returns.
Stop WaitForStopRequest();
// Whether one of the blocked signals has arrived, from the moment the kernel
// queues it: a thread that learns of the stop some other way (a child that
// died of the same Ctrl+C) need not wait for WaitForStopRequest to return.
bool StopRequested();

}  // namespace velm::platform
