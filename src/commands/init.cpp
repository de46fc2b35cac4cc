#include "cli/state.hpp"
#include "commands/command.hpp"

namespace velm::commands {

CommandSpec InitCommand() {
  return {
      .use = "init [working directory]",
      .shortText = "Create a new project from the latest template",
      .options =
          {
              {"-t,--template", "The template name", &state::InitTemplate},
              {"-v,--version", "The template version", &state::InitUserRequestedVersion},
              {"-n,--product-name", "The human readable name of the product itself", &state::InitProductName},
          },
      .run = NotAvailable,
  };
}

}  // namespace velm::commands
