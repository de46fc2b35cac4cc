#include "commands/command.hpp"

namespace velm::commands {

CommandSpec FlushCommand() {
  return {
      .use = "flush",
      .shortText = "Sends all the analytics data to the server",
      .hidden = true,
      .run = NotAvailable,
  };
}

}  // namespace velm::commands
