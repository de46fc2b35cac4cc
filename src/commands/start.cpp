/*
 * Starts the development environment in the way the project's template generation calls for. The
 * opening steps check the project and work out that generation, and StartForGeneration uses it to
 * pick one of three launchers, whose error comes back here to be printed and reported.
 */
#include "commands/command.hpp"
#include "commands/opening.hpp"
#include "core/logger.hpp"
#include "core/run_guard.hpp"
#include "dev/environment.hpp"
#include "project/package_json.hpp"

namespace velm::commands {
namespace {

Status StartForGeneration(project::TemplateGeneration generation, const Invocation& invocation) {
  const std::filesystem::path& directory = invocation.app.WorkingDirectory();
  switch (generation) {
    case project::TemplateGeneration::Current:
      // Only this launcher receives the command's arguments; the older two get the folder alone.
      return dev::generalisedTemplateStart(directory, invocation.args);
    case project::TemplateGeneration::Legacy:
      return dev::electronStartPost13Pre20(directory);
    case project::TemplateGeneration::Oldest:
      // Leaves the switch for the return below it, which also gives the function a result on every
      // path.
      break;
  }
  return dev::electronStartPre13(directory);
}

void Start(const Invocation& invocation) {
  // Asking for templateKind is essential: without it the generation would stay at its default,
  // Current, and an older project would get the wrong launcher.
  const std::optional<Opened> opened = takeOpeningSteps(invocation, {.login = true,
                                                                     .startupChecks = true,
                                                                     .project = ProjectNeeded::VantileProject,
                                                                     .templateKind = true,
                                                                     .velmVersion = true});
  if (!opened) {
    return;
  }
  if (Status started = StartForGeneration(opened->generation, invocation); !started) {
    core::Logger::Println("Could not start dev environment.");
    core::PrintUnrecoverableErrAndSendToSentry(started.error());
  }
}

}  // namespace

CommandSpec StartCommand() {
  return {
      .use = "start [working directory]",
      .shortText =
          "Launch a development environment. Should be invoked from a valid Vantile project directory",
      .run = Start,
  };
}

}  // namespace velm::commands
