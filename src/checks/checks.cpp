/*
 * Decides whether node and yarn are new enough, whether this velm fits the project's template, and
 * whether a newer velm or template deserves a notice. A tool's printed version passes through
 * getCommandVersion and CheckTool to the startup checks and the coloured status strings. The
 * newest velm comes from one promise that the App holds for the run, filled from the timed cache
 * or the Vorn service. Template lookups only store a version, and the decision to show a notice
 * reads that stored value later. Both kinds of notice set HasDisplayedUpdateMessage, which keeps
 * displayUpdateMessageIfApplicable quiet afterwards.
 */
#include "checks/checks.hpp"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string_view>

#include "core/build_info.hpp"
#include "core/devtools.hpp"
#include "core/errors.hpp"
#include "core/frame.hpp"
#include "core/logger.hpp"
#include "core/printable.hpp"
#include "core/settings.hpp"
#include "net/registry.hpp"
#include "net/vorn.hpp"
#include "project/package_json.hpp"
#include "project/template_selection.hpp"
#include "term/prompt.hpp"
#include "term/tasks.hpp"
#include "versions/rules.hpp"

namespace velm::checks {
namespace {

using term::Paint;
using term::renderer::Colour;

// Shared by the velm entry and the template entries in the timed cache, so changing it moves both.
constexpr std::chrono::hours kLookupLifetime{3};
constexpr const char* kVelmVersionKey = "velm-version";
// Stands in when velmVersionRange cannot be had from package.json: velm 0.5.0 is inside this
// range, 0.4.9 is not.
constexpr const char* kDefaultVelmRange = ">=0.5.0";

core::App& App() {
  return core::App::Current();
}

void Breadcrumb(const std::string& message) {
  App().Hub()->AddBreadcrumb({.category = "checks", .message = message, .level = crash::Level::Info});
}

// The result is a view into `text` and must not outlive it. For " 1.22.4\n" the first kept index
// is 1 and the last is 6, so 6 - 1 + 1 = 6 characters remain.
std::string_view Trimmed(std::string_view text) {
  constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kWhiteSpace);
  // Text of white space alone has to leave here, since substr throws when its start lies past the
  // end.
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

Result<ToolCheck> CheckTool(bool dropFirst, const std::string& program, const char* minimum) {
  Result<std::string> version = getCommandVersion(dropFirst, program);
  if (!version) {
    return Fail(version.error());
  }
  // The tool's version goes first and the minimum second; swapping them would reverse the verdict.
  // Node 11.9.0 against 12.0.0 gives tooOld = true. Text that cannot be compared is an error and
  // never counts as too old.
  Result<bool> older = versions::isSemverVersionOlderThanNewer(*version, minimum);
  if (!older) {
    return Fail(older.error());
  }
  return ToolCheck{.version = std::move(*version), .tooOld = *older};
}

// An error of any kind reads "not found", including a tool that ran but printed something that is
// no version.
std::string StatusText(const Result<ToolCheck>& check, const char* minimum) {
  if (!check) {
    return Paint("not found", Colour::Red);
  }
  if (check->tooOld) {
    return Paint(check->version, Colour::Red) + " (" + Paint(minimum, Colour::Green) + " required)";
  }
  return Paint(check->version, Colour::Cyan);
}

std::string NotInstalledCorrectly(const std::string& tool) {
  return tool + " doesn't seem to be installed correctly. Please visit " + core::settings::InstallUrl() +
         " for instructions for correct installation.";
}

void PrintTooOld(const std::string& tool, const std::string& version, const char* minimum) {
  core::Logger::Println("Your " + tool + " version " + Paint(version, Colour::Red) +
                        " is too old. Vantile requires at least version " + Paint(minimum, Colour::Green));
}

// Its result is always a failure, so a caller can return it directly once PrintTooOld has named
// the tool.
Status BadDependency() {
  core::Logger::Println("Please visit " + core::settings::InstallUrl() + " for instructions for updating.");
  return Fail(core::BadDependencyError);
}

// A timed-cache entry that holds text; anything else counts as absent.
std::optional<std::string> CachedText(const std::string& key) {
  const std::optional<nlohmann::json> value = App().TimedCache().Get(key);
  // The type is tested first because get<std::string>() throws on JSON of another type.
  if (!value || !value->is_string()) {
    return std::nullopt;
  }
  return value->get<std::string>();
}

// Starts the lookup on the first call and hands out the same promise afterwards, so several checks
// in one run cost at most one request through here.
Promise<std::string> LatestVersionLookup() {
  if (std::optional<Promise<std::string>> lookup = App().LatestVersionLookup()) {
    return *lookup;
  }
  Promise<std::string> lookup = checkForVelmUpdatesIfRequired();
  App().SetLatestVersionLookup(lookup);
  return lookup;
}

// The early start in askToolVersions and the later reading in getCommandVersion both come through
// here, so they ask with identical arguments and meet at the same answer.
std::shared_future<Result<std::string>> VersionAnswer(const std::string& program) {
  return App().ToolAnswer({.program = program, .args = {"--version"}});
}

}  // namespace

Result<std::string> getCommandVersion(bool dropFirst, const std::string& program) {
  // The future stays in a local because `output` refers to the result in its shared state. get()
  // blocks until the tool has answered.
  const std::shared_future<Result<std::string>> answer = VersionAnswer(program);
  const Result<std::string>& output = answer.get();
  if (!output) {
    return Fail(output.error());
  }
  // The character dropped is the first one printed, white space included:
  // node prints "v" first.
  std::string_view printed = *output;
  // Removing a prefix from an empty view is undefined, hence the second test. "v18.17.0\n" becomes
  // "18.17.0\n" here and loses its line end in the trimming below.
  if (dropFirst && !printed.empty()) {
    printed.remove_prefix(1);
  }
  // Control characters stay: the session records what the tool said, and
  // only a version that reads as a strict semantic version is ever shown.
  std::string version(Trimmed(printed));
  // Tested after both the drop and the trimming, so a lone "v" from node also counts as no
  // version.
  if (version.empty()) {
    return Fail(program + " printed no version");
  }
  // No real version comes near this; anything longer is some other output,
  // and would only swell every usage session that records it.
  if (version.size() > kMaxToolVersionBytes) {
    return Fail(fmt::format("{} printed {} bytes, no version", program, version.size()));
  }
  return version;
}

void askToolVersions() {
  // The slowest first: yarn starts node and loads its own code.
  (void)VersionAnswer(core::devtools::kYarn);
  (void)VersionAnswer(core::devtools::kNode);
}

Result<ToolCheck> validateNodeUpToDate() {
  return CheckTool(true, core::devtools::kNode, kMinimumNode);
}

Result<ToolCheck> validateYarnUpToDate() {
  return CheckTool(false, core::devtools::kYarn, kMinimumYarn);
}

std::string validateNodeUpToDateString() {
  return StatusText(validateNodeUpToDate(), kMinimumNode);
}

std::string validateYarnUpToDateString() {
  return StatusText(validateYarnUpToDate(), kMinimumYarn);
}

// Node is checked first and a problem with it ends the checks, so yarn's state is reported only
// when node passes. The spinner is stopped before each message, as it would otherwise still be
// running while the text is printed.
Status runStartupChecks() {
  const auto spinner = term::createSpinner();
  spinner->SetSuffix(" Running startup checks...");
  spinner->Start();
  const Result<ToolCheck> node = validateNodeUpToDate();
  if (!node) {
    spinner->Stop();
    term::printUnsuccessfulTask(NotInstalledCorrectly("Node"));
    return Fail(node.error());
  }
  if (node->tooOld) {
    spinner->Stop();
    PrintTooOld("Node", node->version, kMinimumNode);
    return BadDependency();
  }
  const Result<ToolCheck> yarn = validateYarnUpToDate();
  // One stop serves both yarn failures and the successful end.
  spinner->Stop();
  if (!yarn) {
    term::printUnsuccessfulTask(NotInstalledCorrectly("Yarn"));
    return Fail(yarn.error());
  }
  if (yarn->tooOld) {
    PrintTooOld("Yarn", yarn->version, kMinimumYarn);
    return BadDependency();
  }
  return {};
}

Result<bool> requestPermissionForUpgrade() {
  core::Logger::Println("This operation will overwrite files.");
  core::Logger::Println("We thoroughly recommend you have your code committed in source control.");
  return term::prompt::AskConfirm("Are you sure you want to continue?", false);
}

// Gives true without printing when the range admits this velm. False means the notice was shown
// and a newer velm exists to install; if none is found, printUpdateVelmForTemplate fails and that
// error is returned instead.
Result<bool> validateVelmMatchesTemplateVersionRequirementsAndPrintMessages(
    const std::filesystem::path& projectDirectory) {
  const std::string range =
      project::getPackageJsonKeyString(projectDirectory, {"velmVersionRange"}).value_or(kDefaultVelmRange);
  const Result<bool> within = versions::velmWithinRange(range);
  if (!within) {
    return Fail(within.error());
  }
  if (*within) {
    return true;
  }
  // Template details that cannot be read fall back to a default TemplateInformation, so the notice
  // still appears and names the range.
  const project::TemplateInformation information =
      project::getTemplateInformation(projectDirectory).value_or(project::TemplateInformation{});
  if (Status printed =
          printUpdateVelmForTemplate(information.templateName, information.templateVersion, range);
      !printed) {
    return Fail(printed.error());
  }
  return false;
}

// Prints the requirement, then asks whether an update would help. Success means the update notice
// was printed; a failed lookup and a velm with no known update both end in an error.
Status printUpdateVelmForTemplate(const std::string& templateName, const std::string& templateVersion,
                                  const std::string& allowedRange) {
  // Used for the coloured line and for the plain breadcrumb. fmt::runtime turns off the
  // compile-time check, so both calls must keep supplying four arguments for the four
  // placeholders, or formatting throws.
  constexpr const char* kRequires =
      "This template {}@{} requires Velm to be at version {}, this version of Velm is {}";
  core::Logger::Println(
      fmt::format(fmt::runtime(kRequires), Paint(core::Printable(templateName), Colour::Cyan),
                  Paint(core::Printable(templateVersion), Colour::Cyan),
                  Paint(core::Printable(allowedRange), Colour::Cyan), Paint(core::Version(), Colour::Red)) +
      ".");
  // The breadcrumb gets the raw values, without colour codes and without the Printable step meant
  // for the terminal.
  Breadcrumb(
      fmt::format(fmt::runtime(kRequires), templateName, templateVersion, allowedRange, core::Version()));
  const Result<bool> newer = isVelmUpToDate();
  if (!newer) {
    App().Hub()->CaptureException(newer.error());
    core::Logger::Println(
        "However, there was an error checking for updates, if this issue persists, please contact " +
        core::settings::SupportAddress());
    return Fail(newer.error());
  }
  // True means that a newer velm exists, whatever the name of the function suggests.
  if (*newer) {
    return displayNewVelmVersionMessage();
  }
  core::Logger::Println("However, this version of Velm is up to date, please contact " +
                        core::settings::SupportAddress() + " since this seems to be an error.");
  return Fail("velm doesn't support template version but this version of velm is up to date");
}

Promise<std::string> checkForVelmUpdatesIfRequired() {
  return Promise<std::string>::New(
      [](const Promise<std::string>::Resolve& resolve, const Promise<std::string>::Reject& reject) {
        // A cached version settles the promise without any request, and the return below keeps the
        // fetch from running as well.
        if (std::optional<std::string> cached = CachedText(kVelmVersionKey)) {
          resolve(std::move(*cached));
          return;
        }
        Result<std::string> fetched = fetchLatestVelmVersion();
        if (fetched) {
          resolve(std::move(*fetched));
        } else {
          reject(fetched.error());
        }
      });
}

// Clears only the timed cache. A promise the App already holds for this run keeps its answer, so
// LatestVersionLookup does not ask again.
void dropCachedVelmVersion() {
  App().TimedCache().Delete(kVelmVersionKey);
}

Result<std::string> fetchLatestVelmVersion() {
  Breadcrumb("Checking latest Velm version from server on channel latest");
  const Result<net::vorn::Data> reply =
      net::vorn::Send(net::vorn::LatestVelmOperation(net::vorn::StoredToken()));
  // A failed request leaves here before the cache is written, so an earlier entry stays as it was.
  if (!reply) {
    return Fail(reply.error());
  }
  const auto found = reply->find("latestVelm");
  // Kept as the service sent it: a version that is not one fails the
  // comparison, and what prints it makes it printable.
  std::string version = found == reply->end() ? std::string() : found->second;
  Breadcrumb("Latest Velm version found to be: " + version);
  App().TimedCache().Set(kVelmVersionKey, version, kLookupLifetime);
  return version;
}

// Compares in the order ours, then latest: 0.7.2 against 0.8.0 gives true, meaning an update is
// available. A failed lookup or an unknown own version is returned as an error.
Result<bool> isVelmUpToDate() {
  const Result<std::string> latest = LatestVersionLookup().Await();
  if (!latest) {
    return Fail(latest.error());
  }
  const Result<std::string> ours = versions::getVelmVersion();
  if (!ours) {
    return Fail(ours.error());
  }
  const Result<bool> older = versions::isSemverVersionOlderThanNewer(*ours, *latest);
  // Unlike a failed lookup, an uncomparable version is printed and captured here and then answered
  // with false, so callers carry on as if there were no update.
  if (!older) {
    constexpr const char* kUncomparable = "Unable to compare this version of Velm to the server version";
    core::Logger::Println(kUncomparable);
    core::Logger::Println(core::Printable(older.error().Text()));
    Breadcrumb(kUncomparable);
    App().Hub()->CaptureException(older.error());
    return false;
  }
  return *older;
}

void displayUpdateMessageIfApplicable() {
  if (App().HasDisplayedUpdateMessage) {
    return;
  }
  // A lookup that takes longer than this is not worth holding the command up for.
  if (!LatestVersionLookup().AwaitFor(App().Limits().versionLookupWait)) {
    return;
  }
  // The wait above has seen the shared promise settle, so the Await inside isVelmUpToDate returns
  // at once. Errors from here on are captured and not returned, which lets the command go ahead.
  const Result<bool> newer = isVelmUpToDate();
  if (!newer) {
    App().Hub()->CaptureException(newer.error());
    return;
  }
  if (*newer) {
    if (Status shown = displayNewVelmVersionMessage(); !shown) {
      App().Hub()->CaptureException(shown.error());
    }
  }
}

void awaitLateVelmVersionLookup() {
  // Reads the App's promise directly and not through LatestVersionLookup(), which would start a
  // lookup in a run that never needed one.
  if (const std::optional<Promise<std::string>> lookup = App().LatestVersionLookup()) {
    (void)lookup->AwaitFor(App().Limits().versionLookupWait);  // at once when it has settled
  }
}

Status displayNewVelmVersionMessage() {
  // The cached text wins, but the argument of value_or is evaluated either way, so this line waits
  // for the lookup even on a cache hit. The callers here have been through isVelmUpToDate, by
  // which time it has settled.
  const std::string server = CachedText(kVelmVersionKey).value_or(LatestVersionLookup().Await().value_or(""));
  const Result<std::string> ours = versions::getVelmVersion();
  if (!ours) {
    return Fail(ours.error());
  }
  core::Logger::Println();
  core::Logger::Println("  A new version of Velm is available, version " +
                        Paint(core::Printable(server), Colour::Green) + ", this is version " +
                        Paint(*ours, Colour::Cyan));
  core::Logger::Println("  The latest version is available on the website:");
  core::Logger::Println("  " + core::settings::InstallUrl());
  core::Logger::Println();
  // Set only once the whole notice is out; the early return above leaves it untouched.
  App().HasDisplayedUpdateMessage = true;
  return {};
}

// For template "app" on channel "latest" the key is "templateVersion:app:latest". Writer and
// reader both build it here, so a change to the form leaves earlier entries unfound.
std::string templateVersionCacheKey(const std::string& templateName, const std::string& channel) {
  return "templateVersion:" + templateName + ":" + channel;
}

std::optional<std::string> latestKnownTemplateVersion(const std::string& templateName,
                                                      const std::string& channel) {
  return CachedText(templateVersionCacheKey(templateName, channel));
}

// Blocks on the registry's answer despite its name, and prints nothing.
Status asyncCheckForTemplateUpdates(const std::filesystem::path& projectDirectory) {
  const Result<project::TemplateInformation> information = project::getTemplateInformation(projectDirectory);
  if (!information) {
    return Fail(information.error());
  }
  // The registry is asked by package name, while the cache key below uses the plain template name,
  // as latestKnownTemplateVersion expects.
  const Result<net::RegistryPackageEntry> latest =
      net::getLatestOverChannel(project::templatePackageName(information->templateName),
                                information->templateChannel)
          .Await();
  if (!latest) {
    return Fail(latest.error());
  }
  App().TimedCache().Set(templateVersionCacheKey(information->templateName, information->templateChannel),
                         latest->version, kLookupLifetime);
  return {};
}

// Works from the project and the timed cache alone, without a request. Having no stored version is
// normal and gives a silent false; unreadable template information or an uncomparable version
// gives false after a message.
bool shouldDisplayTemplateUpdateMessage(const std::filesystem::path& projectDirectory) {
  const Result<project::TemplateInformation> information = project::getTemplateInformation(projectDirectory);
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
  const Result<bool> older = versions::isSemverVersionOlderThanNewer(information->templateVersion, *latest);
  if (!older) {
    core::Logger::Println("Unable to compare this version of the template to the server version");
    core::Logger::Println(core::Printable(older.error().Text()));
    return false;
  }
  return *older;
}

// The disk version comes before the server version in the parameters, though the text prints them
// the other way round; both are strings, so the compiler will not notice a swap.
void displayNewTemplateVersionMessage(const std::string& templateName, const std::string& channel,
                                      const std::string& versionOnDisk, const std::string& versionOnServer) {
  core::Logger::Println();
  core::Logger::Println("  A new version of the " + core::Printable(templateName) +
                        " template is available, version " +
                        Paint(core::Printable(versionOnServer), Colour::Green) + ", this is version " +
                        Paint(core::Printable(versionOnDisk), Colour::Cyan));
  core::Logger::Println("  For upgrade instructions head to:");
  core::Logger::Println("  " + core::settings::UpgradeDocsUrl());
  core::Logger::Println();
  // Projects on other channels get the upgrade instructions without the changelog link.
  if (channel == "latest") {
    core::Logger::Println("  For a changelog head to:");
    core::Logger::Println("  " + core::settings::ReleaseNotesUrl());
    core::Logger::Println();
  }
  App().HasDisplayedUpdateMessage = true;
}

}  // namespace velm::checks
