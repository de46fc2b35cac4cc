/*
 * Stores the release channel chosen by the developer. SwitchCommand pairs a rule that judges the
 * arguments with an action that sets the channel, saves the configuration and prints the status
 * block. The action takes the first argument unchecked, so it depends on the rule having accepted
 * the invocation first.
 */
#include <fmt/format.h>

#include "commands/command.hpp"
#include "commands/status.hpp"
#include "config/store.hpp"
#include "configuration/configuration.hpp"
#include "core/errors.hpp"

namespace velm::commands {
namespace {

constexpr const char* kAskForChannel =
    "You must supply a release channel argument of either latest, next or commit.";

// Unlike the other switches, a missing channel is answered with the one in use.
std::optional<Error> ReleaseChannelRule(const Invocation& invocation) {
  const std::vector<std::string>& args = invocation.args;
  if (args.empty()) {
    return Error(fmt::format("{} (It is currently {})", kAskForChannel,
                             invocation.app.Config().GetString(config::kChannel)));
  }
  if (args.size() > 1) {
    return core::InvalidArgumentsError;
  }
  // The match is exact and case-sensitive, so "Latest" is refused. A channel added here also
  // belongs in kAskForChannel, the usage line and validArgs.
  if (args[0] != "latest" && args[0] != "next" && args[0] != "commit") {
    return Error(fmt::format("{} (You passed {})", kAskForChannel, args[0]));
  }
  return std::nullopt;
}

void SwitchChannel(const Invocation& invocation) {
  invocation.app.Config().Set(config::kChannel, invocation.args.at(0));
  configuration::SaveConfigOrReport();
  printStatusBlock(invocation.app);
}

}  // namespace

CommandSpec SwitchCommand() {
  return {
      .use = "switch [latest|next|commit]",
      .shortText = "Switch between the release channels.",
      .argumentRule = ReleaseChannelRule,
      .validArgs = {"latest", "next", "commit"},
      .run = SwitchChannel,
  };
}

}  // namespace velm::commands
