/*
 * Reduces the login and version checks to a yes or no, with any failure already printed or
 * reported by the time false is returned.
 */
#include "commands/project_checks.hpp"

#include "account/account.hpp"
#include "checks/checks.hpp"
#include "core/frame.hpp"
#include "core/logger.hpp"

namespace velm::commands {

bool loggedIn(core::App& app) {
  const Status authenticated = account::CheckAuthentication(true);
  if (!authenticated) {
    core::Logger::Println("Failed to authenticate:", authenticated.error());
    // Already told; no crash report for a login the developer can fix.
    app.HasEncounteredUnrecoverableError = true;
  }
  return authenticated.has_value();
}

bool velmAllowedForProject(const std::filesystem::path& projectDirectory) {
  const Result<bool> allowed =
      checks::validateVelmMatchesTemplateVersionRequirementsAndPrintMessages(projectDirectory);
  // The check itself failed, so there is no value to read; a plain refusal is false inside the
  // result and is not reported.
  if (!allowed) {
    core::PrintUnrecoverableErrAndSendToSentry(allowed.error());
    return false;
  }
  return *allowed;
}

}  // namespace velm::commands
