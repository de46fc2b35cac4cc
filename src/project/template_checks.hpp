#pragma once
// The checks of a project's template: may this velm work on it, and has an
// earlier run found a newer version of it.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/error.hpp"

namespace velm::project {

// Whether this velm may work on the project in `projectDirectory`, printing
// the notices when not. Errors of the version test are returned.
Result<bool> validateVelmMatchesTemplateVersionRequirementsAndPrintMessages(
    const std::filesystem::path& projectDirectory);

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

}  // namespace velm::project
