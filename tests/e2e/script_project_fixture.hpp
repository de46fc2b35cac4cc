#pragma once
// A logged-in developer in an isolated environment with a project made from
// a chosen template, for the commands that run the project's scripts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/isolated_environment.hpp"
#include "support/jwt_maker.hpp"
#include "support/runner.hpp"

namespace velm::testing {

class ProjectTest : public ::testing::Test {
 protected:
  ProjectTest() {
    // Far from expiry: the account check passes without asking the service.
    env_.Set("VELM_TOKEN", JwtExpiringIn(std::chrono::days(60)));
  }

  // A project's package.json in `folder` (relative to the work folder), made
  // from `templateName` at `templateVersion` (either absent when not given),
  // with `extra` members on top. Any velm may work on it.
  void WriteProject(std::optional<std::string> templateName, std::optional<std::string> templateVersion,
                    const nlohmann::json& extra = nlohmann::json::object(),
                    const std::filesystem::path& folder = {}) const {
    nlohmann::json project = {{"name", "app"},
                              {"vantile", nlohmann::json::object()},
                              {"velmVersionRange", ">=0.0.0"},
                              {"templateChannel", "latest"}};
    if (templateName) {
      project["templateName"] = *templateName;
    }
    if (templateVersion) {
      project["templateVersion"] = *templateVersion;
    }
    project.update(extra);
    env_.WriteFile(folder / "package.json", project.dump(2));
  }

  RunResult Velm(const std::vector<std::string>& args, RunOptions options = {}) const {
    return RunVelm(args, env_, std::move(options));
  }

  // The runs of yarn other than the start-up check's "--version".
  [[nodiscard]] std::vector<CallRecord> YarnRuns() const {
    std::vector<CallRecord> runs = env_.Fakes().Calls("yarn");
    std::erase_if(runs,
                  [](const CallRecord& call) { return call.args == std::vector<std::string>{"--version"}; });
    return runs;
  }

  IsolatedEnvironment env_;
};

// The values of every variable named VTL_VELM_PORT in any letter case.
inline std::vector<std::string> PortVariables(const CallRecord& call) {
  std::vector<std::string> values;
  for (const auto& [name, value] : call.env) {
    std::string upper = name;
    for (char& c : upper) {
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (upper == "VTL_VELM_PORT") {
      values.push_back(value);
    }
  }
  return values;
}

}  // namespace velm::testing
