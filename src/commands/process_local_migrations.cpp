#include <memory>
#include <string>

#include "commands/command.hpp"
#include "core/run_guard.hpp"
#include "project/migrations.hpp"

namespace velm::commands {
namespace {

struct ProcessLocalMigrationsOptions {
  std::string migration;
  bool dry = false;
};

}  // namespace

// For the authors of migrations: no account, tool or project checks, and no
// question, since it only ever runs on the author's own test project.
CommandSpec ProcessLocalMigrationsCommand() {
  auto options = std::make_shared<ProcessLocalMigrationsOptions>();
  return {
      .use = "process-local-migrations [working directory]",
      .shortText = "Process local migrations",
      .hidden = true,
      .options =
          {
              {"--migration", "The migration we'll process.", &options->migration},
              {"--dry", "Run migration in dry mode", &options->dry},
          },
      .run =
          [options](const Invocation& invocation) {
            if (Status processed = project::ProcessLocalMigrations(invocation.app.WorkingDirectory(),
                                                                   options->migration, options->dry);
                !processed) {
              core::PrintUnrecoverableErrAndSendToSentry(processed.error());
            }
          },
  };
}

}  // namespace velm::commands
