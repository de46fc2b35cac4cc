/*
 * Finds the newest released version of the tool, compares it with the running one and prints the
 * matching notices. Questions in a run share one lookup promise kept on the App: whoever asks
 * first starts it, later callers wait on it. The lookup answers from the timed cache or asks the
 * service, which stores the answer in that cache, and the update notice reads it from there again.
 * A flag on the App, set once the update notice is printed, keeps it from being shown again before
 * a command.
 */
#include "checks/velm_updates.hpp"

#include <fmt/format.h>

#include <chrono>
#include <optional>

#include "core/app.hpp"
#include "core/build_info.hpp"
#include "core/logger.hpp"
#include "core/settings.hpp"
#include "net/vorn.hpp"
#include "term/tasks.hpp"
#include "text/printable.hpp"
#include "versions/rules.hpp"

namespace velm::checks {
namespace {

using term::Paint;
using term::renderer::Colour;

constexpr const char* kVelmVersionKey = "velm-version";

core::App& App() {
  return core::App::Current();
}

void Breadcrumb(const std::string& message) {
  App().Hub()->AddBreadcrumb({.category = "checks", .message = message, .level = crash::Level::Info});
}

// A failed lookup is stored like a successful one, so later callers get the same error instead of
// a second request.
Promise<std::string> LatestVersionLookup() {
  if (std::optional<Promise<std::string>> lookup = App().LatestVersionLookup()) {
    return *lookup;
  }
  Promise<std::string> lookup = checkForVelmUpdatesIfRequired();
  App().SetLatestVersionLookup(lookup);
  return lookup;
}

}  // namespace

Status printUpdateVelmForTemplate(const std::string& templateName, const std::string& templateVersion,
                                  const std::string& allowedRange) {
  // The text is shared by the terminal line, which gets colours, printable values and a full stop,
  // and the breadcrumb, which takes the raw values.
  constexpr const char* kRequires =
      "This template {}@{} requires Velm to be at version {}, this version of Velm is {}";
  core::Logger::Println(
      fmt::format(fmt::runtime(kRequires), Paint(text::Printable(templateName), Colour::Cyan),
                  Paint(text::Printable(templateVersion), Colour::Cyan),
                  Paint(text::Printable(allowedRange), Colour::Cyan), Paint(core::Version(), Colour::Red)) +
      ".");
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
  // Success returned here means the update notice was printed, not that the template fits this
  // velm.
  if (*newer) {
    return displayNewVelmVersionMessage();
  }
  // Versions that could not be compared also end here, because isVelmUpToDate turns that case into
  // false.
  core::Logger::Println("However, this version of Velm is up to date, please contact " +
                        core::settings::SupportAddress() + " since this seems to be an error.");
  return Fail("velm doesn't support template version but this version of velm is up to date");
}

Promise<std::string> checkForVelmUpdatesIfRequired() {
  return Promise<std::string>::New(
      [](const Promise<std::string>::Resolve& resolve, const Promise<std::string>::Reject& reject) {
        if (std::optional<std::string> cached = App().TimedCache().GetText(kVelmVersionKey)) {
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

// This removes the cache entry alone; a promise already stored on the App keeps its answer.
void dropCachedVelmVersion() {
  App().TimedCache().Delete(kVelmVersionKey);
}

Result<std::string> fetchLatestVelmVersion() {
  Breadcrumb("Checking latest Velm version from server on channel latest");
  const Result<net::vorn::Data> reply =
      net::vorn::Send(net::vorn::LatestVelmOperation(net::vorn::StoredToken()));
  if (!reply) {
    return Fail(reply.error());
  }
  // A reply without the field is not an error: it yields an empty version, which is cached like
  // any other.
  const auto found = reply->find("latestVelm");
  // Kept as the service sent it: a version that is not one fails the
  // comparison, and what prints it makes it printable.
  std::string version = found == reply->end() ? std::string() : found->second;
  Breadcrumb("Latest Velm version found to be: " + version);
  App().TimedCache().Set(kVelmVersionKey, version, kLookupLifetime);
  return version;
}

Result<bool> isVelmUpToDate() {
  const Result<std::string> latest = LatestVersionLookup().Await();
  if (!latest) {
    return Fail(latest.error());
  }
  const Result<std::string> ours = versions::getVelmVersion();
  if (!ours) {
    return Fail(ours.error());
  }
  // The argument order decides the meaning: ours 1.2.0 against a latest 1.3.0 gives true, equal
  // versions give false.
  const Result<bool> older = versions::isSemverVersionOlderThanNewer(*ours, *latest);
  if (!older) {
    constexpr const char* kUncomparable = "Unable to compare this version of Velm to the server version";
    core::Logger::Println(kUncomparable);
    core::Logger::Println(text::Printable(older.error().Text()));
    Breadcrumb(kUncomparable);
    App().Hub()->CaptureException(older.error());
    // The problem was reported just above, so callers get a plain no and do not capture it a
    // second time.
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
  // Reads the stored promise directly instead of through the helper above, so a run that never
  // asked does not start a lookup while ending.
  if (const std::optional<Promise<std::string>> lookup = App().LatestVersionLookup()) {
    (void)lookup->AwaitFor(App().Limits().versionLookupWait);  // at once when it has settled
  }
}

Status displayNewVelmVersionMessage() {
  // The fallback is evaluated even on a cache hit, so the run's lookup is awaited either way; both
  // callers here have already waited for it in isVelmUpToDate. If neither source has an answer,
  // the version is left empty.
  const std::string server =
      App().TimedCache().GetText(kVelmVersionKey).value_or(LatestVersionLookup().Await().value_or(""));
  const Result<std::string> ours = versions::getVelmVersion();
  if (!ours) {
    return Fail(ours.error());
  }
  core::Logger::Println();
  core::Logger::Println("  A new version of Velm is available, version " +
                        Paint(text::Printable(server), Colour::Green) + ", this is version " +
                        Paint(*ours, Colour::Cyan));
  core::Logger::Println("  The latest version is available on the website:");
  core::Logger::Println("  " + core::settings::InstallUrl());
  core::Logger::Println();
  App().HasDisplayedUpdateMessage = true;
  return {};
}

}  // namespace velm::checks
