#include "account/account.hpp"
#include "commands/command.hpp"
#include "core/logger.hpp"
#include "dev/build_and_run.hpp"

namespace velm::commands {
namespace {

// A failing script is the script's news, not velm's: it is printed, and the
// run still ends with exit status 0.
void Run(const Invocation& invocation) {
  if (Status authenticated = account::CheckAuthentication(true); !authenticated) {
    core::Logger::Println("Failed to authenticate:", authenticated.error());
    return;
  }
  if (Status ran = dev::runYarnCommandWithHoist(invocation.app.WorkingDirectory(), invocation.args); !ran) {
    core::Logger::Println(ran.error());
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
