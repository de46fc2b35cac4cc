#include <memory>
#include <string>

#include "commands/command.hpp"

namespace velm::commands {
namespace {

struct ProcessLocalMigrationsOptions {
  std::string migration;
  bool dry = false;
};

}  // namespace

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
      .run = [options](const Invocation& invocation) { NotAvailable(invocation); },
  };
}

}  // namespace velm::commands
