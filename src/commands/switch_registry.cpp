/*
 * Points the configuration at the staging or the production registry, saves it and prints the
 * status block. The action turns its one argument into a yes-or-no choice, which is sound only
 * after the argument rule has passed.
 */
#include "commands/command.hpp"
#include "commands/status.hpp"
#include "config/store.hpp"
#include "configuration/configuration.hpp"
#include "core/settings.hpp"

namespace velm::commands {
namespace {

void SwitchRegistry(const Invocation& invocation) {
  // Whatever is not "staging" counts as production here; the rule keeps other words out.
  const bool staging = invocation.args.at(0) == "staging";
  invocation.app.Config().Set(
      config::kRegistry, staging ? core::settings::StagingRegistry() : core::settings::ProductionRegistry());
  configuration::SaveConfigOrReport();
  printStatusBlock(invocation.app);
}

}  // namespace

CommandSpec SwitchRegistryCommand() {
  // ExactArgs is needed beside OnlyValidArgs, which accepts an empty argument list; at(0) would
  // then throw.
  return {
      .use = "switch-registry [staging|production]",
      .shortText = "Switch between the registries.",
      .argumentRule =
          matchAll({ExactArgs(1), OnlyValidArgs("velm switch-registry", {"staging", "production"})}),
      .validArgs = {"staging", "production"},
      .run = SwitchRegistry,
  };
}

}  // namespace velm::commands
