/*
 * Runs the shared opening steps and, when they succeed, builds the project in the working
 * directory.
 */
#include "commands/command.hpp"
#include "commands/opening.hpp"
#include "core/logger.hpp"
#include "core/run_guard.hpp"
#include "dev/build_and_run.hpp"

namespace velm::commands {
namespace {

void Build(const Invocation& invocation) {
  // A false result ends the command without a message of its own, before the working directory is
  // read.
  if (!takeOpeningSteps(
          invocation,
          {.login = true,
           .project = ProjectNeeded::VantileProject,
           .velmVersion = true,
           .velmRefusal = "Failing build due to template requiring a different version of Velm"})) {
    return;
  }
  const std::filesystem::path& directory = invocation.app.WorkingDirectory();
  // The command's run function returns nothing, so a failed build is reported here instead of
  // being passed up.
  if (Status built = dev::build(directory); !built) {
    core::Logger::Println("Could not build project.");
    core::PrintUnrecoverableErrAndSendToSentry(built.error());
  }
}

}  // namespace

CommandSpec BuildCommand() {
  return {
      .use = "build [working directory]",
      .shortText = "Build a project",
      .hidden = true,
      .run = Build,
  };
}

}  // namespace velm::commands
