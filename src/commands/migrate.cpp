#include "cli/state.hpp"
#include "commands/command.hpp"

namespace velm::commands {

CommandSpec MigrateCommand() {
  return {
      .use = "migrate [working directory]",
      .shortText = "Automatically migrates from one template version to another",
      .hidden = true,
      .options =
          {
              {"--from", "The version we're migrating from.", &state::migrateFromVersion},
              {"--to", "The version we're migrating to.", &state::migrateToVersion},
              {"--dry", "Run migration in dry mode", &state::migrateDry},
          },
      .run = NotAvailable,
  };
}

}  // namespace velm::commands
