#include "commands/command.hpp"

namespace velm::commands {

CommandSpec VersionCommand() {
  return {
      .use = "version",
      .shortText = "Prints the version of this installation of velm",
      .run = NotAvailable,
  };
}

}  // namespace velm::commands
