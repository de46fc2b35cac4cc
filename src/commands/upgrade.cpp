#include "cli/state.hpp"
#include "commands/command.hpp"

namespace velm::commands {

CommandSpec UpgradeCommand() {
  return {
      .use = "upgrade [working directory]",
      .shortText =
          "Conducts an automatic upgrade of a template to the latest or a specified version. Should be "
          "invoked from a valid Vantile project directory",
      .options =
          {
              {"-t,--template", "The template name to upgrade to", &state::UpgradeInitTemplate},
              {"-v,--version", "The template version to upgrade to",
               &state::UpgradeTemplateUserRequestedVersion},
              {"-y,--yes", "Bypass user confirmation", &state::UpgradeBypassUserConfirmation},
          },
      .run = NotAvailable,
  };
}

}  // namespace velm::commands
