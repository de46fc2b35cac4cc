#pragma once
// Which build of velm the end-to-end tests run: the Linux build beside them,
// or the Windows build under wine (velm_windows_e2e_tests). One for the
// whole test program, chosen before the first test.
#include <filesystem>
#include <string>

namespace velm::testing {

struct Target {
  std::filesystem::path velm{};
  // Installed as node, yarn and git (node.exe, ... for the Windows build).
  std::filesystem::path fakeTool{};
  // For the Windows build: wine, and the Windows program that starts velm
  // with the environment the test chose (tests/windows_e2e/launch_windows.cpp).
  // Both empty for the Linux build.
  std::filesystem::path wine{};
  std::filesystem::path launcher{};

  [[nodiscard]] bool Windows() const { return !wine.empty(); }
  // A path as the program under test names it. Wine's drive Z: is the Linux
  // root, which is how a Windows program reaches the test's folders.
  [[nodiscard]] std::string PathSeenByVelm(const std::filesystem::path& path) const;
};

// The Linux build this test program was built with, unless SetTarget chose another.
const Target& CurrentTarget();
void SetTarget(Target target);

}  // namespace velm::testing
