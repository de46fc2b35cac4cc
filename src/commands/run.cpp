#include "commands/command.hpp"
#include "commands/opening.hpp"
#include "core/logger.hpp"
#include "dev/build_and_run.hpp"

namespace velm::commands {
namespace {

// A failing script is the script's news, not velm's: it is printed without a
// crash report, and the run ends with exit code 1 as the script did not do
// what was asked.
void Run(const Invocation& invocation) {
  if (!takeOpeningSteps(invocation, {.login = true})) {
    return;
  }
  if (Status ran = dev::runYarnCommandWithHoist(invocation.app.WorkingDirectory(), invocation.args); !ran) {
    core::Logger::Println(ran.error());
    invocation.app.HasEncounteredUnrecoverableError = true;
  }
}

}  // namespace

CommandSpec RunCommand() {
  return {
      .use = "run [yarn command]",
      .shortText =
          "Runs a yarn command with the Vantile hoist in place. Used for running tests that rely on Vantile "
          "internals",
      // Its words are yarn's: a script name and the script's own options.
      .firstArgumentIsWorkingDirectory = false,
      .passesWordsToChild = true,
      .run = Run,
  };
}

}  // namespace velm::commands
