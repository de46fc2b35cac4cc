/*
 * Prints the installation report section by section, in a fixed order. printInstallationReport
 * settles the login state and velm's version first, passes them to the section functions, and ends
 * with the two steps that depend on the network: waiting for the latest-version lookup, then
 * telling whether an update exists. No step returns an error to the caller: a failure becomes a
 * placeholder, a printed line or a captured exception, and the report goes on.
 */
#include "analytics/installation_report.hpp"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>

#include "account/account.hpp"
#include "analytics/flush.hpp"
#include "analytics/machine.hpp"
#include "checks/tools.hpp"
#include "checks/velm_updates.hpp"
#include "config/store.hpp"
#include "configuration/configuration.hpp"
#include "core/logger.hpp"
#include "core/settings.hpp"
#include "platform/system.hpp"
#include "term/renderer.hpp"
#include "term/tasks.hpp"
#include "text/printable.hpp"
#include "versions/rules.hpp"

namespace velm::analytics {
namespace {

using term::Paint;
using term::renderer::Colour;

void Title(const std::string& title) {
  core::Logger::Println(" ", Paint(title, Colour::Green));
}

void Item(const std::string& label, const std::string& value) {
  core::Logger::Println(label, Paint(value, Colour::Cyan));
}

std::string VelmVersionOrPlaceholder(core::App& app) {
  Result<std::string> version = versions::getVelmVersion();
  if (!version) {
    app.Hub()->CaptureException(version.error());
    // Printed where the version would stand, so the rest of the report still appears; the cause
    // goes to the crash reports.
    return "failed-to-introspect-velm-version";
  }
  return *version;
}

void VelmDetails(const std::string& version, const config::Store& config) {
  core::Logger::Println();
  Title("Velm details");
  Item("  Velm version:", version);
  // Settings may come from a file in the current folder: shown, not obeyed.
  Item("  Release channel:", text::Printable(config.GetString(config::kChannel)));
  Item("  Vorn channel:", text::Printable(configuration::getVornChannel()));
  Item("  Registry channel:", text::Printable(configuration::getRegistryChannel()));
  if (core::settings::DoNotTrack()) {
    Item("  Usage data:", "not recorded or sent (DO_NOT_TRACK is set)");
  }
}

void DependencyDetails() {
  core::Logger::Println();
  Title("Dependency details");
  core::Logger::Println("  Node version:", checks::validateNodeUpToDateString());
  core::Logger::Println("  Yarn version:", checks::validateYarnUpToDateString());
}

void SystemInformation() {
  core::Logger::Println();
  Title("System Information");
  Item("  Platform:", std::string(platform::OsName()));
  Item("  Arch:", std::string(platform::ArchName()));
  Item("  Number of CPUs:", fmt::format("{}", platform::LogicalCpus()));
  Item("  System Memory:", getSystemMemory());
}

void UserDetails(bool loggedIn, const config::Store& config) {
  core::Logger::Println();
  if (!loggedIn) {
    // Without a login the section has no title and no email, even when the configuration still
    // holds an address.
    core::Logger::Println("  You are not currently logged in. Login with",
                          Paint("velm login", Colour::Green));
    return;
  }
  Title("User details");
  Item("  Email:", text::Printable(config.GetString(config::kEmail)));
}

// The lookup the hooks started before the command, which asked the service
// afresh; its failure is shown, not fatal.
void AwaitLatestVersion(core::App& app, term::renderer::Renderer& live) {
  const std::optional<Promise<std::string>> lookup = app.LatestVersionLookup();
  // No lookup was started in this run, so there is nothing to wait for and nothing is printed.
  if (!lookup) {
    return;
  }
  const auto spinner = term::renderer::Spinner::NewSpinner("Checking if Velm is the latest version...", "");
  live.AddComponent(spinner);
  (void)live.Start();  // without animation the result lines still follow
  const Result<std::string> latest = lookup->Await();
  live.RemoveComponent(spinner);
  // A renderer that fails to stop is only reported, so the outcome of the lookup is still looked
  // at below.
  if (Status stopped = live.Stop(); !stopped) {
    core::Logger::Println(stopped.error());
  }
  // A version that was found is not printed here; UpdateStatus tells what it means for this velm.
  if (!latest) {
    core::Logger::Errorln(text::Printable(latest.error().Text()));
  }
}

void UpdateStatus(core::App& app) {
  if (!isOnline()) {
    core::Logger::Println("  No internet connection detected, skipping version check.");
    return;
  }
  // The update message has already been shown in this run, so it is not repeated.
  if (app.HasDisplayedUpdateMessage) {
    return;
  }
  // Whatever the function's name suggests, true is taken to mean that a newer velm exists: false
  // prints "up to date", true leads to the update message.
  const Result<bool> newer = checks::isVelmUpToDate();
  if (!newer) {
    app.Hub()->CaptureException(newer.error());
    core::Logger::Println("  Failed to check Velm for updates.");
    return;
  }
  if (!*newer) {
    core::Logger::Println("  This version of Velm is up to date.");
    return;
  }
  if (Status shown = checks::displayNewVelmVersionMessage(); !shown) {
    app.Hub()->CaptureException(shown.error());
  }
}

}  // namespace

void printInstallationReport(core::App& app) {
  const config::Store& config = app.Config();
  // Done before the first heading, because the check may exchange the token and prints a reason
  // when the new one cannot be saved; later, that line would land inside a section. Any error
  // counts as not logged in.
  const bool loggedIn = account::CheckAuthentication(/*loginAllowed=*/false).has_value();
  const std::string version = VelmVersionOrPlaceholder(app);
  VelmDetails(version, config);
  DependencyDetails();
  SystemInformation();
  UserDetails(loggedIn, config);
  core::Logger::Println();
  const std::shared_ptr<term::renderer::Renderer> live = term::renderer::Renderer::New();
  const term::renderer::RendererStopper stopper(live);
  AwaitLatestVersion(app, *live);
  UpdateStatus(app);
}

}  // namespace velm::analytics
