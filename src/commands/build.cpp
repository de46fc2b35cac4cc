#include "account/account.hpp"
#include "checks/checks.hpp"
#include "commands/command.hpp"
#include "core/frame.hpp"
#include "core/logger.hpp"
#include "dev/build_and_run.hpp"

namespace velm::commands {
namespace {

void Build(const Invocation& invocation) {
  if (Status authenticated = account::CheckAuthentication(true); !authenticated) {
    core::Logger::Println("Failed to authenticate:", authenticated.error());
    return;
  }
  const std::filesystem::path& directory = invocation.app.WorkingDirectory();
  const Result<bool> allowed =
      checks::validateVelmMatchesTemplateVersionRequirementsAndPrintMessages(directory);
  if (!allowed) {
    core::PrintUnrecoverableErrAndSendToSentry(allowed.error());
  }
  if (!allowed.value_or(false)) {
    core::Logger::Fatalln("Failing build due to template requiring a different version of Velm");
  }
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
