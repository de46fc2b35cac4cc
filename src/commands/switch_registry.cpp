#include "commands/command.hpp"

namespace velm::commands {

CommandSpec SwitchRegistryCommand() {
  return {
      .use = "switch-registry [staging|production]",
      .shortText = "Switch between the registries.",
      .argumentRule = matchAll({ExactArgs(1), OnlyValidArgs("velm switch-registry", {"staging", "production"})}),
      .validArgs = {"staging", "production"},
      .run = NotAvailable,
  };
}

}  // namespace velm::commands
