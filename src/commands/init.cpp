/*
 * Creates a new project in the working folder. The options struct is filled through pointers held
 * by the command's option table, and the run callback passes it on to Init. Init takes the opening
 * steps, then insists on an empty folder, and only then creates the project, so an early stop
 * leaves the folder as it was.
 */
#include "project/init.hpp"

#include <filesystem>
#include <memory>
#include <string>

#include "checks/velm_updates.hpp"
#include "commands/command.hpp"
#include "commands/opening.hpp"
#include "core/logger.hpp"
#include "core/run_guard.hpp"
#include "project/directories.hpp"

namespace velm::commands {
namespace {

namespace fs = std::filesystem;

struct InitOptions {
  std::string templateName = "electron";
  std::string version;
  std::string productName;
};

void Init(const Invocation& invocation, const InitOptions& options) {
  core::App& app = invocation.app;
  if (!takeOpeningSteps(invocation, {.login = true, .online = true, .startupChecks = true})) {
    return;
  }
  const fs::path& directory = app.WorkingDirectory();
  // This must come before initProject, which is the step that fills the folder.
  if (Status empty = project::ValidateEmptyDirectory(directory); !empty) {
    core::PrintUnrecoverableErrAndSendToSentry(empty.error());
    return;
  }
  if (Status made = project::initProject({.directory = directory,
                                          .directoryGiven = !invocation.args.empty(),
                                          .templateOption = options.templateName,
                                          .versionOption = options.version,
                                          .productName = options.productName});
      !made) {
    // A velm outside the template's range is something the developer can fix, so the run is marked
    // failed without a crash report. Other errors go on to the report below.
    if (made.error().Is(checks::VelmOutsideTemplateRange)) {
      app.HasEncounteredUnrecoverableError = true;
      return;
    }
    core::Logger::Println("Could not init project.");
    core::PrintUnrecoverableErrAndSendToSentry(made.error());
  }
}

}  // namespace

CommandSpec InitCommand() {
  // The option table holds raw pointers into this struct, so the callback's shared_ptr copy is
  // what keeps it alive after this function returns.
  auto options = std::make_shared<InitOptions>();
  return {
      .use = "init [working directory]",
      .shortText = "Create a new project from the latest template",
      .createsItsProject = true,
      .options =
          {
              {"-t,--template", "The template name", &options->templateName},
              {"-v,--version", "The template version", &options->version},
              {"-n,--product-name", "The human readable name of the product itself", &options->productName},
          },
      .run = [options](const Invocation& invocation) { Init(invocation, *options); },
  };
}

}  // namespace velm::commands
