#include "commands/command.hpp"

namespace velm::commands {

CommandSpec SwitchVornCommand() {
  return {
      .use = "switch-vorn [local|production]",
      .shortText = "Switch between the vorn instances.",
      .argumentRule = ArgumentRule::ExactlyOneValid,
      .validArgs = {"local", "production"},
      .run = NotAvailable,
  };
}

}  // namespace velm::commands
