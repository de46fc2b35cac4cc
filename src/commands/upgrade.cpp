/*
 * Upgrades a project's template, or with --undo puts back the files saved before the last upgrade.
 * Both paths first go through takeOpeningSteps, which can end the command before the project is
 * touched. A failed upgrade that has already changed the project points the developer to the undo,
 * and a failed installation after an undo points to the install command.
 */
#include "project/upgrade.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "checks/velm_updates.hpp"
#include "commands/command.hpp"
#include "commands/install.hpp"
#include "commands/opening.hpp"
#include "core/logger.hpp"
#include "core/run_guard.hpp"
#include "project/upgrade_backup.hpp"
#include "term/tasks.hpp"
#include "text/printable.hpp"

namespace velm::commands {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAnsweredByYes = "Give --yes to go on without the question.";

// Filled in through the pointers that UpgradeCommand hands out, and read only when the command
// runs.
struct UpgradeOptions {
  std::string templateName = "electron";
  std::string version;
  bool yes = false;
  bool undo = false;
};

// How to run `velm <words>` for this project from where the developer is.
std::string CommandFor(const std::string& words, const fs::path& projectDirectory) {
  std::error_code error;
  // If either folder cannot be examined, equivalent returns false and the longer form is used,
  // which works from anywhere. Inside the project the result is like velm install; elsewhere the
  // quoted project folder follows the words.
  if (fs::equivalent(projectDirectory, fs::current_path(error), error)) {
    return "velm " + words;
  }
  return fmt::format("velm {} \"{}\"", words, text::Printable(projectDirectory.string()));
}

std::string UndoCommand(const fs::path& projectDirectory) {
  return CommandFor("upgrade --undo", projectDirectory);
}

void RunUndo(const UpgradeOptions& options, const Invocation& invocation) {
  const fs::path& projectDirectory = invocation.app.WorkingDirectory();
  // Looked at first, so that nobody logs in or confirms for an undo that has nothing to restore.
  if (!project::hasUpgradeBackup(projectDirectory)) {
    core::PrintUnrecoverableErrAndSendToSentry(project::NoUpgradeBackupError);
    return;
  }
  // The login the installation needs is settled before anything changes, so
  // that a refused login leaves the project as it is.
  if (!takeOpeningSteps(invocation, {.login = true,
                                     .confirmation = true,
                                     .confirmed = options.yes,
                                     .answeredWithoutQuestion = kAnsweredByYes})) {
    return;
  }
  if (Status restored = project::restoreUpgradeBackup(projectDirectory); !restored) {
    core::Logger::Println("Could not undo the upgrade");
    core::PrintUnrecoverableErrAndSendToSentry(restored.error());
    return;
  }
  term::printSuccessfulTask("The project is back as it was before the upgrade");
  core::Logger::Println("Installing the packages that the restored package.json and yarn.lock name");
  // A failed installation does not take the restored files back; the undo itself has already
  // succeeded.
  if (!installProject(invocation)) {
    core::Logger::Println("The restored files stay as they are; to install their packages, run: " +
                          CommandFor("install", projectDirectory));
  }
}

void RunUpgrade(const UpgradeOptions& options, const Invocation& invocation) {
  // The undo wins over --template and --version, which it does not read.
  if (options.undo) {
    RunUndo(options, invocation);
    return;
  }
  // Unlike the undo, an upgrade also asks for the startup checks and for a Vantile project.
  if (!takeOpeningSteps(invocation, {.login = true,
                                     .confirmation = true,
                                     .confirmed = options.yes,
                                     .answeredWithoutQuestion = kAnsweredByYes,
                                     .startupChecks = true,
                                     .project = ProjectNeeded::VantileProject})) {
    return;
  }
  const fs::path& projectDirectory = invocation.app.WorkingDirectory();
  const auto upgraded = project::upgradeProject({.project = projectDirectory,
                                                 .templateOption = options.templateName,
                                                 .versionOption = options.version});
  if (upgraded) {
    return;
  }
  // This error only marks the run as failed: no message and no undo hint are printed here.
  if (upgraded.error().error.Is(checks::VelmOutsideTemplateRange)) {
    invocation.app.HasEncounteredUnrecoverableError = true;
    return;
  }
  core::Logger::Println("Could not upgrade");
  core::PrintUnrecoverableErrAndSendToSentry(upgraded.error().error);
  // Without a change there is nothing to put back, so the hint would mislead.
  if (upgraded.error().projectChanged) {
    core::Logger::Println("To put the project back as it was before this upgrade, run: " +
                          UndoCommand(projectDirectory));
  }
}

}  // namespace

CommandSpec UpgradeCommand() {
  // The option entries hold plain pointers into this object. The run closure shares its ownership,
  // which keeps those pointers valid for as long as the description or a copy of it exists.
  auto options = std::make_shared<UpgradeOptions>();
  return {
      .use = "upgrade [working directory]",
      .shortText =
          "Conducts an automatic upgrade of a template to the latest or a specified version. Should be "
          "invoked from a valid Vantile project directory",
      .options =
          {
              {"-t,--template", "The template name to upgrade to", &options->templateName},
              {"-v,--version", "The template version to upgrade to", &options->version},
              {"-y,--yes", "Bypass user confirmation", &options->yes},
              {"--undo", "Put the project back as it was before the last upgrade", &options->undo},
          },
      .run = [options](const Invocation& invocation) { RunUpgrade(*options, invocation); },
  };
}

}  // namespace velm::commands
