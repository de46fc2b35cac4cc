/*
 * Holds the process-wide target that tests run against, starting from the build-time paths until
 * SetTarget replaces it, and rewrites paths for a Windows target.
 */
#include "support/target.hpp"

#include <algorithm>
#include <utility>

namespace velm::testing {
namespace {

Target& Chosen() {
  static Target target{.velm = VELM_BINARY, .fakeTool = VELM_FAKE_TOOL};
  return target;
}

}  // namespace

std::string Target::PathSeenByVelm(const std::filesystem::path& path) const {
  if (!Windows()) {
    return path.string();
  }
  // For example, /tmp/a becomes Z:\tmp\a.
  std::string windowsPath = "Z:" + std::filesystem::absolute(path).string();
  std::ranges::replace(windowsPath, '/', '\\');
  return windowsPath;
}

const Target& CurrentTarget() {
  return Chosen();
}

void SetTarget(Target target) {
  Chosen() = std::move(target);
}

}  // namespace velm::testing
