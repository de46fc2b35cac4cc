/*
 * Two checks on a project's template meet here: whether the running velm falls in the range the
 * project asks for, and whether a newer template version is known. The second is split across
 * runs: one function asks the registry and stores the answer in the app's timed cache, and another
 * only reads that cache, so deciding on a notice needs no registry lookup of its own. Both build
 * the cache key through the same function, and displaying the notice sets a flag on the app.
 */
#include "project/template_checks.hpp"

#include <chrono>

#include "checks/velm_updates.hpp"
#include "core/app.hpp"
#include "core/logger.hpp"
#include "core/settings.hpp"
#include "net/registry.hpp"
#include "project/package_json.hpp"
#include "project/template_selection.hpp"
#include "term/tasks.hpp"
#include "text/printable.hpp"
#include "versions/rules.hpp"

namespace velm::project {
namespace {

using term::Paint;
using term::renderer::Colour;

// Used when the project yields no velmVersionRange; under it 0.4.9 is too old and 0.5.0 is
// accepted.
constexpr const char* kDefaultVelmRange = ">=0.5.0";

core::App& App() {
  return core::App::Current();
}

}  // namespace

Result<bool> validateVelmMatchesTemplateVersionRequirementsAndPrintMessages(
    const std::filesystem::path& projectDirectory) {
  const std::string range =
      getPackageJsonKeyString(projectDirectory, {"velmVersionRange"}).value_or(kDefaultVelmRange);
  const Result<bool> within = versions::velmWithinRange(range);
  if (!within) {
    return Fail(within.error());
  }
  if (*within) {
    return true;
  }
  // Unreadable template information leaves the name and version at their defaults, so the range
  // notice is still attempted.
  const TemplateInformation information =
      getTemplateInformation(projectDirectory).value_or(TemplateInformation{});
  if (Status printed =
          checks::printUpdateVelmForTemplate(information.templateName, information.templateVersion, range);
      !printed) {
    return Fail(printed.error());
  }
  return false;
}

// For channel "latest" of a template "plain" the key is "templateVersion:plain:latest"; changing
// the layout makes entries stored earlier unreachable.
std::string templateVersionCacheKey(const std::string& templateName, const std::string& channel) {
  return "templateVersion:" + templateName + ":" + channel;
}

std::optional<std::string> latestKnownTemplateVersion(const std::string& templateName,
                                                      const std::string& channel) {
  return App().TimedCache().GetText(templateVersionCacheKey(templateName, channel));
}

Status asyncCheckForTemplateUpdates(const std::filesystem::path& projectDirectory) {
  const Result<TemplateInformation> information = getTemplateInformation(projectDirectory);
  if (!information) {
    return Fail(information.error());
  }
  // Await gives the finished lookup, so a failure returns below before the cache is touched and an
  // earlier entry stays as it was.
  const Result<net::RegistryPackageEntry> latest =
      net::getLatestOverChannel(templatePackageName(information->templateName), information->templateChannel)
          .Await();
  if (!latest) {
    return Fail(latest.error());
  }
  App().TimedCache().Set(templateVersionCacheKey(information->templateName, information->templateChannel),
                         latest->version, checks::kLookupLifetime);
  return {};
}

bool shouldDisplayTemplateUpdateMessage(const std::filesystem::path& projectDirectory) {
  const Result<TemplateInformation> information = getTemplateInformation(projectDirectory);
  if (!information) {
    core::Logger::Println("Unable to find the version of the template this project was produced from.");
    core::Logger::Println(information.error());
    return false;
  }
  const std::optional<std::string> latest =
      latestKnownTemplateVersion(information->templateName, information->templateChannel);
  if (!latest) {
    return false;
  }
  // The project's version goes first and the stored one second: 1.2.0 against a stored 1.3.0 gives
  // true, equal versions give false.
  const Result<bool> older = versions::isSemverVersionOlderThanNewer(information->templateVersion, *latest);
  if (!older) {
    core::Logger::Println("Unable to compare this version of the template to the server version");
    core::Logger::Println(text::Printable(older.error().Text()));
    return false;
  }
  return *older;
}

void displayNewTemplateVersionMessage(const std::string& templateName, const std::string& channel,
                                      const std::string& versionOnDisk, const std::string& versionOnServer) {
  core::Logger::Println();
  // Printable runs before Paint, so it handles only the raw text and not the colouring Paint adds.
  core::Logger::Println("  A new version of the " + text::Printable(templateName) +
                        " template is available, version " +
                        Paint(text::Printable(versionOnServer), Colour::Green) + ", this is version " +
                        Paint(text::Printable(versionOnDisk), Colour::Cyan));
  core::Logger::Println("  For upgrade instructions head to:");
  core::Logger::Println("  " + core::settings::UpgradeDocsUrl());
  core::Logger::Println();
  if (channel == "latest") {
    core::Logger::Println("  For a changelog head to:");
    core::Logger::Println("  " + core::settings::ReleaseNotesUrl());
    core::Logger::Println();
  }
  App().HasDisplayedUpdateMessage = true;
}

}  // namespace velm::project
