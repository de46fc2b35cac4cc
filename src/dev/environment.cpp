/*
 * Runs a project's development script through yarn with the hoist beside it. The three public
 * starts differ only in yarn arguments, console mode and the report for a failed launch; they pack
 * these into a Variant and share RunDevelopmentScript. That function checks the project, launches
 * the hoist, records metadata, begins the template lookup, shows any notice, then starts yarn and
 * waits for it. The hoist must come before yarn because its launch supplies the child's
 * environment.
 */
#include "dev/environment.hpp"

#include <array>
#include <future>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "core/app.hpp"
#include "core/logger.hpp"
#include "core/run_guard.hpp"
#include "crash/crash.hpp"
#include "dev/yarn_child.hpp"
#include "hoist/hoist.hpp"
#include "project/package_json.hpp"
#include "project/template_checks.hpp"

namespace velm::dev {
namespace {

namespace fs = std::filesystem;

// Set to false when a start begins; the three "immmediate" keys are spelled
// the way the usage records have always spelled them.
constexpr std::array<std::string_view, 6> kReportedInKeys = {
    "window-manager:reported-in-immmediate",  "transport-manager:reported-in-immmediate",
    "application:reported-in-immmediate",     "window-manager:reported-in-deferred",
    "transport-manager:reported-in-deferred", "application:reported-in-deferred",
};

// Each start must set reportStartFailure: RunDevelopmentScript calls it without a null check. The
// console is handed over unless a start chooses otherwise.
struct Variant {
  std::vector<std::string> args;  // after "yarn"
  Console console = Console::HandedOver;
  // Prints what the developer is told when yarn cannot be started.
  void (*reportStartFailure)(const Error& error) = nullptr;
};

// Unlike the script variant, this one also hands the error to crash capture.
void ReportBuildToolsStartFailure(const Error& error) {
  crash::CaptureException(error);
  core::Logger::Println("Error on start:");
}

void ReportScriptStartFailure(const Error& /*error*/) {
  core::Logger::Println("Failed to start command");
}

// The lookup's answer is what the next start's notice rests on, so a start
// whose script ended quickly gives it a moment to finish and be stored.
std::shared_future<void> StartTemplateUpdateCheck(const fs::path& projectDirectory) {
  // The task and this function share the promise, so it stays alive when the caller stops waiting
  // before the lookup is done.
  auto finished = std::make_shared<std::promise<void>>();
  std::shared_future<void> done = finished->get_future().share();
  core::goRoutineWithGracefulExit(
      [projectDirectory, finished] {
        const Status checked = project::asyncCheckForTemplateUpdates(projectDirectory);
        // Set whatever the lookup returned, so a failed lookup ends the caller's wait too; its
        // status goes to the task's guard, not through the future.
        finished->set_value();
        return checked;
      },
      "async check for template updates");
  return done;
}

// The notice rests on what an earlier run's lookup stored: the lookup this
// run started may not have finished.
void ShowTemplateUpdateNotice(const fs::path& projectDirectory) {
  if (!project::shouldDisplayTemplateUpdateMessage(projectDirectory)) {
    return;
  }
  const Result<project::TemplateInformation> information = project::getTemplateInformation(projectDirectory);
  if (!information) {
    return;
  }
  // With no stored version there is nothing to compare against, and the notice is left out without
  // a message.
  const std::optional<std::string> latest =
      project::latestKnownTemplateVersion(information->templateName, information->templateChannel);
  if (latest) {
    project::displayNewTemplateVersionMessage(information->templateName, information->templateChannel,
                                              information->templateVersion, *latest);
  }
}

Status RunDevelopmentScript(const fs::path& projectDirectory, Variant variant) {
  // Checked before anything is launched or recorded, so a folder that is not a project leaves no
  // hoist running and no metadata behind.
  if (Status isProject = project::requireVantileProject(projectDirectory); !isProject) {
    return isProject;
  }
  core::App& app = core::App::Current();
  Result<hoist::Launch> launch = hoist::launchHoist(app.Session());
  if (!launch) {
    core::Logger::Println("Could not start development environment, could not bind free ports?");
    return Fail(launch.error());
  }
  recordStartMetadata(*app.Session(), projectDirectory);
  // Begun before yarn so that the lookup runs alongside the script; once the script has ended, it
  // gets at most versionLookupWait more.
  const std::shared_future<void> templateCheck = StartTemplateUpdateCheck(projectDirectory);
  ShowTemplateUpdateNotice(projectDirectory);

  Result<YarnChild> child = startYarn({.args = std::move(variant.args),
                                       .directory = projectDirectory,
                                       .environment = std::move(launch->environment),
                                       .console = variant.console});
  if (!child) {
    variant.reportStartFailure(child.error());
    return Fail(child.error());
  }
  // The result is held rather than returned at once, so a failed script also gives the lookup its
  // time before the failure is printed.
  const Status ended = child->Wait();
  (void)templateCheck.wait_for(app.Limits().versionLookupWait);
  if (!ended) {
    core::Logger::Println("Could not start development environment:");
    return Fail(ended.error());
  }
  return {};
}

}  // namespace

void recordStartMetadata(core::UsageSession& session, const fs::path& projectDirectory) {
  if (const Result<project::TemplateInformation> information =
          project::getTemplateInformation(projectDirectory)) {
    session.SetMetadata("template-name", information->templateName);
    session.SetMetadata("template-version", information->templateVersion);
    session.SetMetadata("template-channel", information->templateChannel);
    session.SetMetadata("template-inited-by", information->userID);
  }
  // Outside the condition above, so these keys are reset even when the template's information
  // cannot be read.
  for (const std::string_view key : kReportedInKeys) {
    session.SetMetadata(std::string(key), false);
  }
}

Status electronStartPre13(const fs::path& projectDirectory) {
  // The only start that asks for the filtered console; the other two keep Variant's default.
  return RunDevelopmentScript(projectDirectory, {.args = {"run", "vantile-build-tools", "dev", "-s"},
                                                 .console = Console::Filtered,
                                                 .reportStartFailure = ReportBuildToolsStartFailure});
}

Status electronStartPost13Pre20(const fs::path& projectDirectory) {
  return RunDevelopmentScript(projectDirectory,
                              {.args = {"run", "dev"}, .reportStartFailure = ReportScriptStartFailure});
}

Status generalisedTemplateStart(const fs::path& projectDirectory, const std::vector<std::string>& args) {
  Variant variant{.args = {"run", "start"}, .reportStartFailure = ReportScriptStartFailure};
  // The caller's arguments go last: {"--a", "b"} gives yarn run start --a b, and an empty list
  // leaves plain yarn run start.
  variant.args.insert(variant.args.end(), args.begin(), args.end());
  return RunDevelopmentScript(projectDirectory, std::move(variant));
}

}  // namespace velm::dev
