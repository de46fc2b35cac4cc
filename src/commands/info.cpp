/*
 * Hands the app to the installation report and asks for a version lookup that does not settle for
 * the timed cache.
 */
#include "analytics/installation_report.hpp"
#include "commands/command.hpp"

namespace velm::commands {

CommandSpec InfoCommand() {
  return {
      .use = "info",
      .shortText = "Prints information about this velm installation",
      .forcesFreshVersionLookup = true,
      .run = [](const Invocation& invocation) { analytics::printInstallationReport(invocation.app); },
  };
}

}  // namespace velm::commands
