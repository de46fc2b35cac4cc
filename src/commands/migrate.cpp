/*
 * Moves a project from one template version to another. The opening steps settle the login, the
 * developer's consent, the tools, the project and the velm version. Only then is the template
 * information read, which supplies the template name that migrate needs beside the two versions
 * given as options.
 */
#include <memory>
#include <string>

#include "commands/command.hpp"
#include "commands/opening.hpp"
#include "core/errors.hpp"
#include "core/logger.hpp"
#include "core/run_guard.hpp"
#include "project/migrations.hpp"
#include "project/package_json.hpp"
#include "project/template_usage.hpp"

namespace velm::commands {
namespace {

struct MigrateOptions {
  std::string from;
  std::string to;
  bool dry = false;
};

void RunMigrate(const MigrateOptions& options, const Invocation& invocation) {
  // The confirmed field is left false, so the question is put on every run that gets past the
  // login, a dry one included. Declining ends the run without marking it failed.
  if (!takeOpeningSteps(
          invocation,
          {.login = true,
           .confirmation = true,
           .answeredWithoutQuestion = "Answer it with y on the input to go on.",
           .startupChecks = true,
           .notice = "Make sure jscodeshift is installed and up to date as a dev-dependency!",
           .project = ProjectNeeded::VantileProject,
           .velmVersion = true,
           .velmRefusal = "Failing migration due to template requiring a different version of Velm"})) {
    return;
  }
  const std::filesystem::path& projectDirectory = invocation.app.WorkingDirectory();
  Result<project::TemplateInformation> information = project::getTemplateInformation(projectDirectory);
  if (!information) {
    core::Logger::Println("Was unable to fetch the current project's version information.");
    invocation.app.HasEncounteredUnrecoverableError = true;
    return;
  }
  // Recorded before migrating, so the session has the template's origin even when the migration
  // fails.
  project::recordTemplateOrigin(*invocation.app.Session(), *information);
  project::DirectChanges changes(projectDirectory);
  if (Status migrated = project::migrate(projectDirectory, information->templateName, options.from,
                                         options.to, options.dry, changes);
      !migrated) {
    // Printed and marked as failed, but not sent as a crash report.
    core::Logger::Println(migrated.error());
    invocation.app.HasEncounteredUnrecoverableError = true;
  }
}

}  // namespace

CommandSpec MigrateCommand() {
  // The callback's copy keeps the struct alive for the three pointers in the option table.
  auto options = std::make_shared<MigrateOptions>();
  return {
      .use = "migrate [working directory]",
      .shortText = "Automatically migrates from one template version to another",
      .hidden = true,
      .options =
          {
              {"--from", "The version we're migrating from.", &options->from},
              {"--to", "The version we're migrating to.", &options->to},
              {"--dry", "Run migration in dry mode", &options->dry},
          },
      .run = [options](const Invocation& invocation) { RunMigrate(*options, invocation); },
  };
}

}  // namespace velm::commands
