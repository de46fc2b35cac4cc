// The end-to-end subset for the Windows build. scripts/test-windows.sh names
// what it runs:
//   VELM_WINDOWS_EXE        velm.exe
//   VELM_WINDOWS_FAKE_TOOL  the fake node, yarn and git (velm_fake_tool.exe)
//   VELM_WINE_RUN           wine, which runs them
//   VELM_WINDOWS_LAUNCH     the launcher velm starts through (velm_windows_launch.exe)
// With VELM_WINE_RUN empty the first two are Linux builds, run directly, and
// the launcher is not needed: that is how the subset itself is tried out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "support/target.hpp"

namespace {

// The variable's value; a missing one is added to `missing`. Only wine's may
// be empty.
std::string Required(const char* name, std::string& missing) {
  const char* value = std::getenv(name);
  if (value == nullptr || (*value == '\0' && std::string_view(name) != "VELM_WINE_RUN")) {
    missing += (missing.empty() ? "" : ", ") + std::string(name);
    return {};
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  std::string missing;
  velm::testing::Target target{.velm = Required("VELM_WINDOWS_EXE", missing),
                               .fakeTool = Required("VELM_WINDOWS_FAKE_TOOL", missing),
                               .wine = Required("VELM_WINE_RUN", missing)};
  if (target.Windows()) {
    target.launcher = Required("VELM_WINDOWS_LAUNCH", missing);
  }
  if (!missing.empty()) {
    std::fprintf(stderr,
                 "velm_windows_e2e_tests: %s not set (velm.exe, the fake tool, wine and the launcher; "
                 "VELM_WINE_RUN empty runs Linux builds)\n",
                 missing.c_str());
    return 2;
  }
  velm::testing::SetTarget(std::move(target));
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
