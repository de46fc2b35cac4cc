#include "commands/command.hpp"

namespace velm::commands {

CommandSpec SwitchVornCommand() {
  return {
      .use = "switch-vorn [local|production]",
      .shortText = "Switch between the vorn instances.",
      .argumentRule = matchAll({ExactArgs(1), OnlyValidArgs("velm switch-vorn", {"local", "production"})}),
      .validArgs = {"local", "production"},
      .run = NotAvailable,
  };
}

}  // namespace velm::commands
