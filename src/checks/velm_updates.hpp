#pragma once
// Whether this velm is the newest, and whether it may work on a template: the
// lookup of the newest velm, its notice, and the notice of a template that
// asks for another velm.
#include <chrono>
#include <string>

#include "platform/error.hpp"
#include "promise/promise.hpp"

namespace velm::checks {

// How long an answer of the services about newer versions is kept in the
// timed cache.
inline constexpr std::chrono::hours kLookupLifetime{3};

// The "requires Velm" notice for a template outside this velm's range, and
// what the update lookup says about it.
Status printUpdateVelmForTemplate(const std::string& templateName, const std::string& templateVersion,
                                  const std::string& allowedRange);

// A template that excludes this velm, once the notice has said what to do:
// the run fails, without a crash report and without a line of its own.
inline const Error VelmOutsideTemplateRange{"the template requires a different version of Velm"};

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

}  // namespace velm::checks
