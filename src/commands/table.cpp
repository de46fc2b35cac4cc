#include "cli/frame.hpp"
#include "commands/command.hpp"

namespace velm::commands {

CommandSpec BuildCommand();
CommandSpec FlushCommand();
CommandSpec InfoCommand();
CommandSpec InitCommand();
CommandSpec InstallDependenciesCommand();
CommandSpec InstallElectronCommand();
CommandSpec InstallCommand();
CommandSpec LoginCommand();
CommandSpec MigrateCommand();
CommandSpec ProcessLocalMigrationsCommand();
CommandSpec RendererCommand();
CommandSpec RunCommand();
CommandSpec StartCommand();
CommandSpec SwitchVornCommand();
CommandSpec SwitchRegistryCommand();
CommandSpec SwitchCommand();
CommandSpec UpgradeCommand();
CommandSpec VersionCommand();

const std::vector<CommandSpec>& Table() {
  static const std::vector<CommandSpec> table = {
      BuildCommand(),
      FlushCommand(),
      InfoCommand(),
      InitCommand(),
      InstallDependenciesCommand(),
      InstallElectronCommand(),
      InstallCommand(),
      LoginCommand(),
      MigrateCommand(),
      ProcessLocalMigrationsCommand(),
      RendererCommand(),
      RunCommand(),
      StartCommand(),
      SwitchVornCommand(),
      SwitchRegistryCommand(),
      SwitchCommand(),
      UpgradeCommand(),
      VersionCommand(),
  };
  return table;
}

void NotAvailable(const Invocation& /*invocation*/) {
  PrintUnrecoverableErrAndSendToSentry(Error("not available in this build"));
}

}  // namespace velm::commands
