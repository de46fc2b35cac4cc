#include "commands/command.hpp"

namespace velm::commands {

CommandSpec SwitchRegistryCommand() {
  return {
      .use = "switch-registry [staging|production]",
      .shortText = "Switch between the registries.",
      .argumentRule = ArgumentRule::ExactlyOneValid,
      .validArgs = {"staging", "production"},
      .run = NotAvailable,
  };
}

}  // namespace velm::commands
