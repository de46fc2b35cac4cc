/*
 * Runs a project's yarn commands with the environment of a freshly launched hoist. build checks
 * the project and picks a route by its template generation: buildLegacy runs three yarn steps in
 * order, buildModern a single "yarn run build". Each route launches hoist first and gives up if
 * that fails, then starts a yarn child and waits for it. Failures are both printed for the user
 * and returned, with one exception in runYarnCommandWithHoist, and an interrupt noticed before a
 * child is running counts as success.
 */
#include "dev/build_and_run.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <optional>
#include <system_error>
#include <utility>

#include "core/app.hpp"
#include "core/logger.hpp"
#include "core/run_guard.hpp"
#include "dev/yarn_child.hpp"
#include "hoist/hoist.hpp"
#include "project/package_json.hpp"
#include "text/printable.hpp"

namespace velm::dev {
namespace {

namespace fs = std::filesystem;

// One step of the legacy build.
struct BuildStep {
  std::vector<std::string> args;  // after "yarn"
  // When false, the child is started with no environment given instead of the one from the hoist
  // launch.
  bool withHoistPort = true;
  const char* failureLine = "";
};

// Prints the caller's wording on failure but still hands back the failed result, so callers must
// test it before using the launch.
Result<hoist::Launch> LaunchHoist(const char* failureLine) {
  Result<hoist::Launch> launch = hoist::launchHoist(core::App::Current().Session());
  if (!launch) {
    core::Logger::Println(failureLine);
  }
  return launch;
}

// A folder left by an earlier build; one that cannot be removed is only
// reported, and the new build overwrites what it must.
void RemoveEarlierOutput(const fs::path& folder) {
  std::error_code failed;
  fs::remove_all(folder, failed);
  if (failed) {
    core::Logger::Println(fmt::format("removing {}: {}", text::Printable(folder.string()), failed.message()));
    core::Logger::Println("Continuing...");
  }
}

Status RunBuildStep(const fs::path& projectDirectory, const BuildStep& step, const hoist::Launch& launch) {
  Result<YarnChild> child = startYarn({
      .args = step.args,
      .directory = projectDirectory,
      .environment = step.withHoistPort ? std::optional(launch.environment) : std::nullopt,
  });
  if (!child) {
    core::Logger::Println(step.failureLine);
    return Fail(child.error());
  }
  if (Status ended = child->Wait(); !ended) {
    core::Logger::Println(step.failureLine);
    return Fail(ended.error());
  }
  return {};
}

}  // namespace

Status build(const fs::path& projectDirectory) {
  if (Status isProject = project::requireVantileProject(projectDirectory); !isProject) {
    return isProject;
  }
  const Result<project::TemplateGeneration> generation = project::templateGeneration(projectDirectory);
  if (!generation) {
    return Fail(generation.error());
  }
  return *generation == project::TemplateGeneration::Oldest ? buildLegacy(projectDirectory)
                                                            : buildModern(projectDirectory);
}

Status buildModern(const fs::path& projectDirectory) {
  const Result<hoist::Launch> launch =
      LaunchHoist("Could not start development environment, could not bind free ports?");
  if (!launch) {
    return Fail(launch.error());
  }
  Result<YarnChild> child = startYarn(
      {.args = {"run", "build"}, .directory = projectDirectory, .environment = launch->environment});
  if (!child) {
    // An interrupt can be why the child did not start; that ends the build quietly as a success
    // instead of printing a failure.
    if (core::beingInterrupted()) {
      return {};
    }
    core::Logger::Println("Could not start build command");
    return Fail(child.error());
  }
  if (Status ended = child->Wait(); !ended) {
    core::Logger::Println("Could not start build command");
    return Fail(ended.error());
  }
  return {};
}

Status buildLegacy(const fs::path& projectDirectory) {
  // Both folders go before hoist is launched, so a failed launch still leaves the earlier output
  // removed.
  RemoveEarlierOutput(projectDirectory / "dist");
  RemoveEarlierOutput(projectDirectory / "release");
  const Result<hoist::Launch> launch =
      LaunchHoist("Could not start build environment, could not bind free ports?");
  if (!launch) {
    return Fail(launch.error());
  }
  // Run in this order, stopping at the first failure. Only the packager does without hoist's
  // environment.
  const std::array<BuildStep, 3> steps = {{
      {.args = {"run", "vantile-build-tools", "app-dll"}, .failureLine = "Could not build dll"},
      {.args = {"run", "vantile-build-tools", "app"}, .failureLine = "Could not start builder:"},
      {.args = {"run", "electron-builder"},
       .withHoistPort = false,
       .failureLine = "Could not start packager:"},
  }};
  for (const BuildStep& step : steps) {
    // Checked before each step, so an interrupt between steps skips the remaining ones and returns
    // success. A step that fails while running is still reported as a failure.
    if (core::beingInterrupted()) {
      return {};
    }
    if (Status built = RunBuildStep(projectDirectory, step, *launch); !built) {
      return built;
    }
  }
  return {};
}

Status runYarnCommandWithHoist(const fs::path& directory, const std::vector<std::string>& args) {
  const Result<hoist::Launch> launch = LaunchHoist("Could not start hoist, unable to bind free ports.");
  if (!launch) {
    return Fail(launch.error());
  }
  // The caller's words follow "run": {"lint", "--fix"} becomes "yarn run lint --fix", while the
  // failure message below shows only [lint --fix].
  std::vector<std::string> yarnArgs = {"run"};
  yarnArgs.insert(yarnArgs.end(), args.begin(), args.end());
  Result<YarnChild> child =
      startYarn({.args = std::move(yarnArgs), .directory = directory, .environment = launch->environment});
  if (!child) {
    core::Logger::Println("Failed to run command:", fmt::format("[{}]", fmt::join(args, " ")));
    return Fail(child.error());
  }
  // A command that starts but ends badly is returned without a printed line, unlike in the builds,
  // so reporting it falls to the caller.
  return child->Wait();
}

}  // namespace velm::dev
