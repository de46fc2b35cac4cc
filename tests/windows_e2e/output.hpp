#pragma once
// velm's output with the line ends of the system it runs on made "\n", so
// one expectation serves the Linux and the Windows build.
#include <string>

#include "support/runner.hpp"

namespace velm::testing {

inline std::string WithNewlines(std::string text) {
  for (auto at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
    text.erase(at, 1);
  }
  return text;
}

inline RunResult WithNewlines(RunResult result) {
  result.out = WithNewlines(std::move(result.out));
  result.err = WithNewlines(std::move(result.err));
  return result;
}

}  // namespace velm::testing
