/*
 * Moves velm to another Vorn instance and starts a new login there. The instance and the cleared
 * token are set in the same store and saved together, and the login comes last, once the new
 * instance is in place.
 */
#include "account/account.hpp"
#include "commands/command.hpp"
#include "commands/status.hpp"
#include "config/store.hpp"
#include "configuration/configuration.hpp"
#include "core/logger.hpp"
#include "core/run_guard.hpp"
#include "core/settings.hpp"

namespace velm::commands {
namespace {

// A token of one Vorn instance means nothing to another: the developer logs
// in again at once.
void SwitchVorn(const Invocation& invocation) {
  config::Store& config = invocation.app.Config();
  const bool local = invocation.args.at(0) == "local";
  config.Set(config::kVorn, local ? core::settings::LocalVorn() : core::settings::ProductionVorn());
  core::Logger::Println("Unsetting token... please re-login:");
  // The token goes even when the chosen instance is the one already in use, as nothing compares
  // the two.
  config.Set(config::kToken, "");
  configuration::SaveConfigOrReport();
  printStatusBlock(invocation.app);
  // A failed login is reported only; the switch and the cleared token were handed to the save
  // before it and are not rolled back here.
  if (Status loggedIn = account::LoginSynchronously(); !loggedIn) {
    core::PrintUnrecoverableErrAndSendToSentry(loggedIn.error());
  }
}

}  // namespace

CommandSpec SwitchVornCommand() {
  return {
      .use = "switch-vorn [local|production]",
      .shortText = "Switch between the vorn instances.",
      .argumentRule = matchAll({ExactArgs(1), OnlyValidArgs("velm switch-vorn", {"local", "production"})}),
      .validArgs = {"local", "production"},
      .run = SwitchVorn,
  };
}

}  // namespace velm::commands
