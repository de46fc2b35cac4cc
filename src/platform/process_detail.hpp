#pragma once
// What each system's process file supplies to the parts of Child that
// process.cpp writes once.
#include <chrono>
#include <optional>
#include <string>

#include "platform/error.hpp"
#include "platform/process.hpp"

namespace velm::platform::detail {

// Blocks until the child `pid` has ended; how it ended.
Result<ExitStatus> AwaitExit(pid_t pid);
// Leaves a running child nobody will wait for to be collected when it ends.
void ForgetChild(pid_t pid);
// Collects the child's piped output until both streams end. False when the
// deadline came first.
bool DrainOutput(const Child& child, Captured& into,
                 std::optional<std::chrono::steady_clock::time_point> deadline);
// Ends a child that ran past its limit, with its whole tree (whose members
// may hold its output pipes open); the error that says so.
Error EndForRunningLate(Child& child, const std::string& program);

}  // namespace velm::platform::detail
