#include "commands/command.hpp"

namespace velm::commands {

CommandSpec InstallDependenciesCommand() {
  return {
      .use = "install-dependencies [working directory]",
      .shortText = "Installs and checks dependencies for a project",
      .run = NotAvailable,
  };
}

}  // namespace velm::commands
