#include "commands/command.hpp"

namespace velm::commands {

CommandSpec StartCommand() {
  return {
      .use = "start [working directory]",
      .shortText =
          "Launch a development environment. Should be invoked from a valid Vantile project directory",
      .run = NotAvailable,
  };
}

}  // namespace velm::commands
