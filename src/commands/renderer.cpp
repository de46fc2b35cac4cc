#include "commands/command.hpp"

namespace velm::commands {

CommandSpec RendererCommand() {
  return {
      .use = "renderer",
      .shortText = "Prints information about this velm installation",
      .hidden = true,
      .run = NotAvailable,
  };
}

}  // namespace velm::commands
