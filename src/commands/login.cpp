#include "cli/frame.hpp"
#include "cli/logger.hpp"
#include "commands/command.hpp"
#include "net/auth.hpp"

namespace velm::commands {
namespace {

void Login(const Invocation& /*invocation*/) {
  if (Status loggedIn = net::LoginSynchronously(); !loggedIn) {
    Logger::Println("Failed to login");
    PrintUnrecoverableErrAndSendToSentry(loggedIn.error());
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
