/*
 * Installs a project's dependencies once the login, package.json and velm version checks have
 * passed, all of them taken in a single opening call.
 */
#include "commands/command.hpp"
#include "commands/opening.hpp"
#include "core/logger.hpp"
#include "core/run_guard.hpp"
#include "project/dependencies.hpp"

namespace velm::commands {
namespace {

void InstallDependencies(const Invocation& invocation) {
  if (!takeOpeningSteps(
          invocation,
          {.login = true,
           .project = ProjectNeeded::PackageJson,
           .velmVersion = true,
           .velmRefusal =
               "Failing install dependencies due to template requiring a different version of Velm"})) {
    // A plain return is enough: the step that failed has printed its reason and marked the run
    // failed.
    return;
  }
  const std::filesystem::path& directory = invocation.app.WorkingDirectory();
  // The line printed first says which task failed; the error itself is then printed and reported.
  if (Status installed = project::installDependencies(directory); !installed) {
    core::Logger::Println("Could not install dependencies.");
    core::PrintUnrecoverableErrAndSendToSentry(installed.error());
  }
}

}  // namespace

CommandSpec InstallDependenciesCommand() {
  return {
      .use = "install-dependencies [working directory]",
      .shortText = "Installs and checks dependencies for a project",
      .run = InstallDependencies,
  };
}

}  // namespace velm::commands
