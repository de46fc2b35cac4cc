#pragma once
// What the fake tool asks of the system it runs on (fake_tool_posix.cpp,
// fake_tool_windows.cpp): its own location, its arguments and environment,
// its place among processes, Ctrl+C, grandchildren and the locked call log.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fake_script.hpp"

namespace velm::testing::fake {

// The fake's own file, <root>/bin/<tool>, which leads to <root>/fakes.
std::filesystem::path OwnProgram();
// Which tool the fake plays: the name it was started under (a wrapper may
// start it under another name than its file's, as `exec -a` does) on Linux,
// its file's name without ".exe" on Windows, whose argv[0] is whatever the
// parent wrote.
std::string ToolName(int argc, char** argv);
// The arguments after the program name, as UTF-8.
std::vector<std::string> Arguments(int argc, char** argv);
// The whole environment in the order the fake got it, as UTF-8.
std::vector<std::pair<std::string, std::string>> Environment();
// The process fields of a call record: ids, and the signals it started with
// blocked or ignored.
void DescribeProcess(CallRecord& record);
// What the rule says to do on Ctrl+C; a grandchild inherits it.
void HandleInterrupts(const FakeRule& rule);
// Starts a process that stays until it is killed and returns its pid once it
// has settled as `kind` says.
int SpawnGrandchild(Grandchild kind);
// A process started by SpawnGrandchild on a system without fork is the fake
// program again: it never returns from here. Elsewhere nothing happens.
void ServeAsGrandchildIfAsked(int argc, char** argv);
[[noreturn]] void WaitToBeKilled();
void WriteOut(std::string_view text);
void WriteErr(std::string_view text);
// Appends `line` to `log` in one write under an exclusive lock: fakes run
// side by side and their lines must not interleave.
void AppendLocked(const std::filesystem::path& log, std::string_view line);

}  // namespace velm::testing::fake
