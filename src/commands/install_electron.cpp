/*
 * Installs electron for the project in the working folder, after checking its package.json and the
 * velm version. Unlike the other install commands it takes no login step.
 */
#include <memory>

#include "commands/command.hpp"
#include "commands/opening.hpp"
#include "core/logger.hpp"
#include "core/run_guard.hpp"
#include "project/electron.hpp"

namespace velm::commands {
namespace {

struct InstallElectronOptions {
  bool sandbox = false;
};

void InstallElectron(const Invocation& invocation, const InstallElectronOptions& options) {
  if (!takeOpeningSteps(
          invocation,
          {.project = ProjectNeeded::PackageJson,
           .velmVersion = true,
           .velmRefusal =
               "Failing install-electron due to template requiring a different version of Velm"})) {
    return;
  }
  const std::filesystem::path& directory = invocation.app.WorkingDirectory();
  // The sandbox flag is passed through unchanged and is false unless the option sets it.
  if (Status installed = project::installElectron(directory, options.sandbox); !installed) {
    core::Logger::Println("Could not install electron.");
    core::PrintUnrecoverableErrAndSendToSentry(installed.error());
  }
}

}  // namespace

CommandSpec InstallElectronCommand() {
  // Shared with the run callback, because the option table's pointer to the sandbox field must
  // stay valid until parsing and the run are over.
  auto options = std::make_shared<InstallElectronOptions>();
  return {
      .use = "install-electron [working directory]",
      .shortText = "Installs electron",
      .hidden = true,
      .options =
          {
              {"--sandbox", "If we're running the sandbox version", &options->sandbox},
          },
      .run = [options](const Invocation& invocation) { InstallElectron(invocation, *options); },
  };
}

}  // namespace velm::commands
