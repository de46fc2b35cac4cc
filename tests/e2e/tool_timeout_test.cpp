// A tool that hangs holds up no command: its question ends after the tool
// time-out, with everything the tool started.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "script_project_fixture.hpp"
#include "support/processes.hpp"

namespace velm::testing {
namespace {

using ::testing::HasSubstr;
using Args = std::vector<std::string>;

class ToolTimeout : public ProjectTest {
 protected:
  ~ToolTimeout() override { env_.Fakes().KillLeftovers(); }
};

// A tool that never answers its version question holds no command up: it is
// ended when its time is up and its version is not found.
TEST_F(ToolTimeout, AToolThatNeverAnswersIsEndedAndCountsAsNotFound) {
  env_.Set("VANTILE_TOOL_TIMEOUT_MS", "300");
  env_.Fakes().Script("yarn",
                      {{.args = {"--version"}, .forever = true, .grandchild = Grandchild::NewSession}});
  WriteProject("react", "1.0.0");
  struct Case {
    const char* name;
    Args velm;
    int exitCode;
    std::optional<std::string> says;
  };
  const std::vector<Case> cases = {
      {"version", {"version"}, 0, std::nullopt},
      {"start", {"start"}, 1, "Yarn doesn't seem to be installed correctly"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(env_.Fakes().CallLog());

    const RunResult run = Velm(c.velm, {.timeLimit = std::chrono::seconds(30)});

    EXPECT_EQ(run.exitCode, c.exitCode) << c.name << "\n" << run.out << run.err;
    if (c.says) {
      EXPECT_THAT(run.out, HasSubstr(*c.says)) << c.name;
    }
    const std::vector<CallRecord> asked = env_.Fakes().Calls("yarn");
    ASSERT_FALSE(asked.empty()) << c.name;
    for (const CallRecord& call : asked) {
      EXPECT_FALSE(IsAlive(call.pid)) << c.name;
      EXPECT_FALSE(call.grandchildPid != 0 && IsAlive(call.grandchildPid)) << c.name;
    }
  }
}

}  // namespace
}  // namespace velm::testing
