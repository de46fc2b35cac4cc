#include "account/account.hpp"
#include "checks/checks.hpp"
#include "commands/command.hpp"
#include "core/frame.hpp"
#include "core/logger.hpp"
#include "dev/environment.hpp"
#include "project/package_json.hpp"

namespace velm::commands {
namespace {

Status StartForGeneration(project::TemplateGeneration generation, const Invocation& invocation) {
  const std::filesystem::path& directory = invocation.app.WorkingDirectory();
  switch (generation) {
    case project::TemplateGeneration::Current:
      return dev::generalisedTemplateStart(directory, invocation.args);
    case project::TemplateGeneration::Legacy:
      return dev::electronStartPost13Pre20(directory);
    case project::TemplateGeneration::Oldest:
      break;
  }
  return dev::electronStartPre13(directory);
}

void Start(const Invocation& invocation) {
  if (Status authenticated = account::CheckAuthentication(true); !authenticated) {
    core::Logger::Println("Failed to authenticate:", authenticated.error());
    return;
  }
  if (Status checked = checks::runStartupChecks(); !checked) {
    // The checks have said what is wrong. The run still ends through the
    // post-run hook, so its usage session and caches are kept.
    invocation.app.HasEncounteredUnrecoverableError = true;
    return;
  }
  const std::filesystem::path& directory = invocation.app.WorkingDirectory();
  const Result<project::TemplateGeneration> generation = project::templateGeneration(directory);
  if (!generation) {
    core::Logger::Println("Could not detect build tools version");
    core::PrintUnrecoverableErrAndSendToSentry(generation.error());
    return;
  }
  const Result<bool> allowed =
      checks::validateVelmMatchesTemplateVersionRequirementsAndPrintMessages(directory);
  if (!allowed) {
    core::PrintUnrecoverableErrAndSendToSentry(allowed.error());
    return;
  }
  if (!*allowed) {
    return;
  }
  if (Status started = StartForGeneration(*generation, invocation); !started) {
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
