#include <memory>
#include <string>

#include "commands/command.hpp"

namespace velm::commands {
namespace {

struct MigrateOptions {
  std::string from;
  std::string to;
  bool dry = false;
};

}  // namespace

CommandSpec MigrateCommand() {
  auto options = std::make_shared<MigrateOptions>();
  return {
      .use = "migrate [working directory]",
      .shortText = "Automatically migrates from one template version to another",
      .hidden = true,
      .options =
          {
              {"--from", "The version we're migrating from.", &options->from},
              {"--to", "The version we're migrating to.", &options->to},
              {"--dry", "Run migration in dry mode", &options->dry},
          },
      .run = [options](const Invocation& invocation) { NotAvailable(invocation); },
  };
}

}  // namespace velm::commands
