/*
 * Logs the developer in on request, waiting for the login to end before the command returns; a
 * failure is printed and reported as unrecoverable.
 */
#include "account/account.hpp"
#include "commands/command.hpp"
#include "core/logger.hpp"
#include "core/run_guard.hpp"

namespace velm::commands {
namespace {

void Login(const Invocation& /*invocation*/) {
  if (Status loggedIn = account::LoginSynchronously(); !loggedIn) {
    core::Logger::Println("Failed to login");
    core::PrintUnrecoverableErrAndSendToSentry(loggedIn.error());
  }
}

}  // namespace

CommandSpec LoginCommand() {
  return {
      .use = "login",
      .shortText = "Login to Vantile",
      .run = Login,
  };
}

}  // namespace velm::commands
