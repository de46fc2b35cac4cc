#include "commands/command.hpp"

namespace velm::commands {

CommandSpec InfoCommand() {
  return {
      .use = "info",
      .shortText = "Prints information about this velm installation",
      .run = NotAvailable,
  };
}

}  // namespace velm::commands
