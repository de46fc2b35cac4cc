#include "commands/command.hpp"

namespace velm::commands {

CommandSpec RunCommand() {
  return {
      .use = "run [yarn command]",
      .shortText =
          "Runs a yarn command with the Vantile hoist in place. Used for running tests that rely on Vantile "
          "internals",
      // Its words are yarn's: a script name and the script's own options.
      .firstArgumentIsWorkingDirectory = false,
      .passesWordsToChild = true,
      .run = NotAvailable,
  };
}

}  // namespace velm::commands
