#include "commands/command.hpp"
#include "commands/project_checks.hpp"
#include "core/frame.hpp"
#include "core/logger.hpp"
#include "project/dependencies.hpp"

namespace velm::commands {
namespace {

void InstallDependencies(const Invocation& invocation) {
  if (!loggedIn(invocation.app)) {
    return;
  }
  const std::filesystem::path& directory = invocation.app.WorkingDirectory();
  if (!velmAllowedForProject(directory)) {
    core::Logger::Fatalln(
        "Failing install dependencies due to template requiring a different version of Velm");
  }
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
