/*
 * Gathers the command descriptions into one list and supplies the building blocks for their
 * argument rules. Each command's function is declared here and called once, when the list is first
 * asked for. The rule makers return closures that own what they compare against, since the rules
 * live on in the list long after the maker has returned.
 */
#include <fmt/format.h>

#include <algorithm>

#include "commands/command.hpp"
#include "core/run_guard.hpp"

namespace velm::commands {

// A new command needs a declaration here and an entry in the table; a declaration without a
// definition shows up as a link error once the table calls it.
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
  // Built on the first call and kept until the program ends, so references to the entries stay
  // valid.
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

ArgumentRule ExactArgs(std::size_t count) {
  return [count](const Invocation& invocation) -> std::optional<Error> {
    if (invocation.args.size() != count) {
      return Error(fmt::format("accepts {} arg(s), received {}", count, invocation.args.size()));
    }
    return std::nullopt;
  };
}

ArgumentRule OnlyValidArgs(const std::string& commandPath, std::vector<std::string> valid) {
  return [commandPath, valid = std::move(valid)](const Invocation& invocation) -> std::optional<Error> {
    // With no arguments the loop finds nothing to refuse, so a required argument needs ExactArgs
    // as well.
    for (const std::string& arg : invocation.args) {
      if (std::find(valid.begin(), valid.end(), arg) == valid.end()) {
        return Error(fmt::format("invalid argument \"{}\" for \"{}\"", arg, commandPath));
      }
    }
    return std::nullopt;
  };
}

ArgumentRule matchAll(std::vector<ArgumentRule> rules) {
  return [rules = std::move(rules)](const Invocation& invocation) -> std::optional<Error> {
    // The first problem ends the check, so the order of the rules decides which message is shown;
    // an empty list of rules accepts everything.
    for (const ArgumentRule& rule : rules) {
      if (std::optional<Error> problem = rule(invocation)) {
        return problem;
      }
    }
    return std::nullopt;
  };
}

}  // namespace velm::commands
