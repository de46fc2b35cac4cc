#include "commands/opening.hpp"

#include "account/account.hpp"
#include "analytics/flush.hpp"
#include "checks/confirmation.hpp"
#include "checks/tools.hpp"
#include "core/errors.hpp"
#include "core/logger.hpp"
#include "core/run_guard.hpp"
#include "project/template_checks.hpp"
#include "term/prompt.hpp"
#include "text/printable.hpp"

namespace velm::commands {
namespace {

// The step has printed why; the run ends through the post-run hook. No crash
// report: each of these is the developer's to fix, not velm's.
std::nullopt_t StopHere(core::App& app) {
  app.HasEncounteredUnrecoverableError = true;
  return std::nullopt;
}

bool LoggedIn() {
  const Status authenticated = account::CheckAuthentication(true);
  if (!authenticated) {
    // The service's own words may be in it.
    core::Logger::Println("Failed to authenticate:", text::Printable(authenticated.error().Text()));
  }
  return authenticated.has_value();
}

enum class Answer { Yes, Declined, Unasked };

Answer Confirmation(const OpeningSteps& steps) {
  if (steps.confirmed) {
    return Answer::Yes;
  }
  const Result<bool> answer = checks::requestPermissionForUpgrade();
  if (answer) {
    return *answer ? Answer::Yes : Answer::Declined;
  }
  if (answer.error().Is(term::prompt::InterruptError)) {
    return Answer::Declined;  // the interrupt handling ends the run
  }
  core::Logger::Println(
      term::prompt::WhenInputEnded(answer.error(), "confirmation", steps.answeredWithoutQuestion));
  return Answer::Unasked;
}

bool Online(core::App& app) {
  if (analytics::isOnline()) {
    return true;
  }
  core::Logger::Println("No internet connection detected, please establish one before continuing");
  app.Hub()->AddBreadcrumb({.category = "status",
                            .message = "Users internet couldn't reach the production registry",
                            .level = crash::Level::Info});
  return false;
}

// A folder without a package.json is no project at all; one whose file
// cannot be read is a broken project, and says so.
bool IsProject(const std::filesystem::path& directory, ProjectNeeded needed) {
  std::error_code error;
  if (!std::filesystem::exists(directory / "package.json", error)) {
    core::Logger::Println(core::NotVantileProjectFolderError);
    return false;
  }
  if (const Result<project::TemplateInformation> readable = project::getTemplateInformation(directory);
      !readable) {
    core::Logger::Println(text::Printable(readable.error().Text()));
    return false;
  }
  if (needed != ProjectNeeded::VantileProject) {
    return true;
  }
  const Status marked = project::requireVantileProject(directory);
  if (!marked) {
    core::Logger::Println(marked.error());
  }
  return marked.has_value();
}

std::optional<project::TemplateGeneration> Generation(const std::filesystem::path& directory) {
  Result<project::TemplateGeneration> generation = project::templateGeneration(directory);
  if (!generation) {
    core::Logger::Println("Could not detect build tools version");
    core::PrintUnrecoverableErrAndSendToSentry(generation.error());
    return std::nullopt;
  }
  return *generation;
}

// A check that could not be made is reported as velm's own failure, and
// counts as not allowed.
bool VelmAllowed(const std::filesystem::path& directory, const std::string& refusal) {
  const Result<bool> allowed =
      project::validateVelmMatchesTemplateVersionRequirementsAndPrintMessages(directory);
  if (!allowed) {
    core::PrintUnrecoverableErrAndSendToSentry(allowed.error());
  }
  if (allowed.value_or(false)) {
    return true;
  }
  if (!refusal.empty()) {
    core::Logger::Println(refusal);
  }
  return false;
}

}  // namespace

std::optional<Opened> takeOpeningSteps(const Invocation& invocation, const OpeningSteps& steps) {
  core::App& app = invocation.app;
  const std::filesystem::path& directory = app.WorkingDirectory();
  if (steps.login && !LoggedIn()) {
    return StopHere(app);
  }
  if (steps.confirmation) {
    switch (Confirmation(steps)) {
      case Answer::Yes:
        break;
      case Answer::Declined:
        return std::nullopt;  // the developer's choice: the run did what was asked
      case Answer::Unasked:
        return StopHere(app);
    }
  }
  if (steps.online && !Online(invocation.app)) {
    return StopHere(app);
  }
  if (steps.startupChecks && !checks::runStartupChecks()) {
    return StopHere(app);  // the checks have said what is wrong
  }
  if (!steps.notice.empty()) {
    core::Logger::Println(steps.notice);
  }
  if (steps.project != ProjectNeeded::None && !IsProject(directory, steps.project)) {
    return StopHere(app);
  }
  Opened opened;
  if (steps.templateKind) {
    const std::optional<project::TemplateGeneration> generation = Generation(directory);
    if (!generation) {
      return StopHere(app);
    }
    opened.generation = *generation;
  }
  if (steps.velmVersion && !VelmAllowed(directory, steps.velmRefusal)) {
    return StopHere(app);
  }
  return opened;
}

}  // namespace velm::commands
