#include "commands/command.hpp"

namespace velm::commands {

CommandSpec LoginCommand() {
  return {
      .use = "login",
      .shortText = "Login to Vantile",
      .run = NotAvailable,
  };
}

}  // namespace velm::commands
