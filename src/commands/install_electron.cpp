#include "cli/state.hpp"
#include "commands/command.hpp"

namespace velm::commands {

CommandSpec InstallElectronCommand() {
  return {
      .use = "install-electron [working directory]",
      .shortText = "Installs electron",
      .hidden = true,
      .options =
          {
              {"--sandbox", "If we're running the sandbox version", &state::isSandbox},
          },
      .run = NotAvailable,
  };
}

}  // namespace velm::commands
