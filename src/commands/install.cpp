#include "commands/command.hpp"

namespace velm::commands {

CommandSpec InstallCommand() {
  return {
      .use = "install [working directory]",
      .shortText = "Installs and checks dependencies for a project",
      .run = NotAvailable,
  };
}

}  // namespace velm::commands
