/*
 * Warns that files will be overwritten, then asks whether to continue, handing the prompt's answer
 * or error straight to the caller.
 */
#include "checks/confirmation.hpp"

#include "core/logger.hpp"
#include "term/prompt.hpp"

namespace velm::checks {

Result<bool> requestPermissionForUpgrade() {
  core::Logger::Println("This operation will overwrite files.");
  core::Logger::Println("We thoroughly recommend you have your code committed in source control.");
  return term::prompt::AskConfirm("Are you sure you want to continue?", false);
}

}  // namespace velm::checks
