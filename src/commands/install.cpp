/*
 * Installs a project in two stages: the command settles the login, then installProject checks
 * package.json and the velm version and installs. The second stage takes no login step, so a
 * caller that is already past the login can use it alone.
 */
#include "commands/install.hpp"

#include "commands/opening.hpp"
#include "core/logger.hpp"
#include "core/run_guard.hpp"
#include "project/dependencies.hpp"

namespace velm::commands {
namespace {

void Install(const Invocation& invocation) {
  if (!takeOpeningSteps(invocation, {.login = true})) {
    return;
  }
  // The result can be dropped, because installProject has already dealt with the failure whenever
  // it returns false.
  installProject(invocation);
}

}  // namespace

bool installProject(const Invocation& invocation) {
  if (!takeOpeningSteps(
          invocation,
          {.project = ProjectNeeded::PackageJson,
           .velmVersion = true,
           .velmRefusal = "Failing install due to template requiring a different version of Velm"})) {
    return false;
  }
  if (Status installed = project::install(invocation.app.WorkingDirectory()); !installed) {
    core::Logger::Println("Could not install project.");
    core::PrintUnrecoverableErrAndSendToSentry(installed.error());
    return false;
  }
  return true;
}

CommandSpec InstallCommand() {
  return {
      .use = "install [working directory]",
      .shortText = "Installs and checks dependencies for a project",
      .run = Install,
  };
}

}  // namespace velm::commands
