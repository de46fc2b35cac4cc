#include "cli/state.hpp"
#include "commands/command.hpp"

namespace velm::commands {

CommandSpec ProcessLocalMigrationsCommand() {
  return {
      .use = "process-local-migrations [working directory]",
      .shortText = "Process local migrations",
      .hidden = true,
      .options =
          {
              {"--migration", "The migration we'll process.", &state::migrationToProcessLocally},
              {"--dry", "Run migration in dry mode", &state::migrateLocalDry},
          },
      .run = NotAvailable,
  };
}

}  // namespace velm::commands
