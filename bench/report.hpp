#pragma once
// What every benchmark shares with scripts/bench.sh: a peer that cannot be
// run ends the benchmark before it measures anything, in one line; and each
// goal ends in one line of the same shape, which the script gathers into
// its table.
#include <errno.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace velm::bench {

// Ends the benchmark unless `program` (an absolute path, or a name looked
// up on PATH) can be run; `package` is the Debian package that brings it.
inline void RequirePeer(const std::string& program, std::string_view package) {
  const bool found = program.starts_with('/') ? ::access(program.c_str(), X_OK) == 0
                                              : platform::FindOnPath(program).has_value();
  if (!found) {
    fmt::print(stderr, "{}: {} is missing, and it is what velm is measured against (Debian package {})\n",
               program_invocation_short_name, program, package);
    std::exit(1);
  }
}

// "goal | <what is compared> | <measured> | <goal> | met" (or "MISSED");
// returns whether the goal was met.
inline bool ReportGoal(std::string_view what, std::string_view measured, std::string_view goal, bool met) {
  fmt::print("goal | {} | {} | {} | {}\n", what, measured, goal, met ? "met" : "MISSED");
  std::fflush(stdout);
  return met;
}

// A ratio of velm to its peer against an upper or lower bound.
inline bool ReportAtMost(std::string_view what, double ratio, double limit) {
  return ReportGoal(what, fmt::format("{:.2f}", ratio), fmt::format("at most {}", limit), ratio <= limit);
}
inline bool ReportAtLeast(std::string_view what, double ratio, double limit) {
  return ReportGoal(what, fmt::format("{:.2f}", ratio), fmt::format("at least {}", limit), ratio >= limit);
}

}  // namespace velm::bench
