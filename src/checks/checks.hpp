#pragma once
// The checks around a command: are node and yarn there and new enough, may
// this velm work on the project's template, should the developer be told of
// a newer velm or a newer template, and may files be overwritten.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "core/app.hpp"
#include "platform/error.hpp"
#include "promise/promise.hpp"

namespace velm::checks {

inline constexpr const char* kMinimumNode = "12.0.0";
inline constexpr const char* kMinimumYarn = "1.16.0";

// --- the developer's tools --------------------------------------------------

// The longest text taken for a tool's version.
inline constexpr std::size_t kMaxToolVersionBytes = 256;

// The version a tool prints, its first byte dropped when asked (node's "v"),
// then white space trimmed at both ends; control characters are kept. Asked
// once per run (App::ToolAnswer). A tool that does not start, fails, prints
// nothing else or more than kMaxToolVersionBytes is an error.
Result<std::string> getCommandVersion(bool dropFirst, const std::string& program);
// Starts asking node and yarn for their versions without waiting, so that
// both run beside whatever the caller does next.
void askToolVersions();

// A tool's version and whether it is older than velm needs. Failing to run
// it, or to read its version, is the error.
struct ToolCheck {
  std::string version;
  bool tooOld = false;
};
Result<ToolCheck> validateNodeUpToDate();
Result<ToolCheck> validateYarnUpToDate();
// For `info`: the version in cyan, or in red with the minimum in green when
// too old, or "not found" in red.
std::string validateNodeUpToDateString();
std::string validateYarnUpToDateString();

// Spinner " Running startup checks...", then node and yarn; on a problem the
// messages of each case and the error (BadDependencyError when too old).
Status runStartupChecks();

// "This operation will overwrite files." and the question: the answer, or
// the error of a question that could not be asked (the input had ended, or
// the developer pressed Ctrl+C).
Result<bool> requestPermissionForUpgrade();

// --- velm and the project's template -----------------------------------------

// Whether this velm may work on the project in `projectDirectory`, printing
// the notices when not. Errors of the version test are returned.
Result<bool> validateVelmMatchesTemplateVersionRequirementsAndPrintMessages(
    const std::filesystem::path& projectDirectory);

// The "requires Velm" notice for a template outside this velm's range, and
// what the update lookup says about it.
Status printUpdateVelmForTemplate(const std::string& templateName, const std::string& templateVersion,
                                  const std::string& allowedRange);

// A template that excludes this velm, once the notice has said what to do:
// the run fails, without a crash report and without a line of its own.
inline const Error VelmOutsideTemplateRange{"the template requires a different version of Velm"};

// --- a newer velm ---------------------------------------------------------------

// The background lookup of the newest velm: the timed cache's "velm-version"
// when present, else the Vorn service.
Promise<std::string> checkForVelmUpdatesIfRequired();
// Forgets the kept answer of the lookup, so that the next one asks the service.
void dropCachedVelmVersion();
// Asks the Vorn service (channel "latest") and keeps the answer for 3 hours.
Result<std::string> fetchLatestVelmVersion();
// True when a newer velm exists, waiting for the run's lookup. A server
// version that is not comparable is reported and counts as no.
Result<bool> isVelmUpToDate();
// Before a command: unless a notice was shown, waits for the lookup (at most
// the run's limit) and shows the notice when a newer velm exists.
void displayUpdateMessageIfApplicable();
// After a command: waits once more, at most the run's limit, for a lookup
// still under way, so that its answer is in the timed cache when that is
// saved and the next run shows the notice without asking the service.
void awaitLateVelmVersionLookup();
Status displayNewVelmVersionMessage();

// --- a newer template -------------------------------------------------------

// Looks the project's template up on its channel and keeps the newest
// version for 3 hours (for the next run's notice).
Status asyncCheckForTemplateUpdates(const std::filesystem::path& projectDirectory);
// Whether an earlier run found a newer template than the project's.
bool shouldDisplayTemplateUpdateMessage(const std::filesystem::path& projectDirectory);
// The timed-cache key of a template's newest version on a channel.
std::string templateVersionCacheKey(const std::string& templateName, const std::string& channel);
// The newest version of a template on a channel that a lookup of the last 3
// hours stored, if any.
std::optional<std::string> latestKnownTemplateVersion(const std::string& templateName,
                                                      const std::string& channel);
void displayNewTemplateVersionMessage(const std::string& templateName, const std::string& channel,
                                      const std::string& versionOnDisk, const std::string& versionOnServer);

}  // namespace velm::checks
