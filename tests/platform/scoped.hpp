#pragma once
// Small helpers the platform tests share: environment and folders that are put
// back afterwards, child descriptions, and a home for orphans.
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/scoped_environment.hpp"
#include "support/temp_folder.hpp"

namespace velm::platform::testing {

using velm::testing::ScopedEnvironment;
using velm::testing::TempFolder;

// A child description without designated initializers, which would have to
// name every field to stay warning-free.
inline ChildSpec Program(std::string program, std::vector<std::string> args = {}) {
  ChildSpec spec;
  spec.program = std::move(program);
  spec.args = std::move(args);
  return spec;
}

inline ChildSpec Shell(const std::string& script) {
  return Program("/bin/sh", {"-c", script});
}

inline std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got = 0; (got = read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// Only stops a broken test from hanging; a loaded machine must never make a
// sound one fail.
constexpr auto kGenerous = std::chrono::seconds(30);

// Orphaned grandchildren then come back to the test process, which can reap
// them and learn how they ended instead of leaving them to init.
inline void BecomeSubreaper() {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
}

}  // namespace velm::platform::testing
