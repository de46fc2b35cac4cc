#include "commands/command.hpp"

namespace velm::commands {

CommandSpec SwitchCommand() {
  return {
      .use = "switch [latest|next|commit]",
      .shortText = "Switch between the release channels.",
      .argumentRule = ArgumentRule::ReleaseChannel,
      .validArgs = {"latest", "next", "commit"},
      .run = NotAvailable,
  };
}

}  // namespace velm::commands
