#pragma once
// The developer's tools before a command: are node and yarn there, and new
// enough for velm.
#include <cstddef>
#include <string>

#include "platform/error.hpp"

namespace velm::checks {

inline constexpr const char* kMinimumNode = "12.0.0";
inline constexpr const char* kMinimumYarn = "1.16.0";

// The longest text taken for a tool's version.
inline constexpr std::size_t kMaxToolVersionBytes = 256;

// The version a tool prints, its first byte dropped when asked (node's "v"),
// then white space trimmed at both ends; control characters are kept. Asked
// once per run (App::ToolAnswer). A tool that does not start, fails, prints
// nothing else or more than kMaxToolVersionBytes is an error.
Result<std::string> getCommandVersion(bool dropFirst, const std::string& program);
// Starts asking node and yarn for their versions without waiting, so that
// both run beside whatever the caller does next.
void askToolVersions();

// A tool's version and whether it is older than velm needs. Failing to run
// it, or to read its version, is the error.
struct ToolCheck {
  std::string version;
  bool tooOld = false;
};
Result<ToolCheck> validateNodeUpToDate();
Result<ToolCheck> validateYarnUpToDate();
// For `info`: the version in cyan, or in red with the minimum in green when
// too old, or "not found" in red.
std::string validateNodeUpToDateString();
std::string validateYarnUpToDateString();

// Spinner " Running startup checks...", then node and yarn; on a problem the
// messages of each case and the error (BadDependencyError when too old).
Status runStartupChecks();

}  // namespace velm::checks
