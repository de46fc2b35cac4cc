#include "commands/command.hpp"

namespace velm::commands {

CommandSpec BuildCommand() {
  return {
      .use = "build [working directory]",
      .shortText = "Build a project",
      .hidden = true,
      .run = NotAvailable,
  };
}

}  // namespace velm::commands
