/*
 * Offers a command that prints the version of this build through the logger, without looking at
 * its invocation.
 */
#include "commands/command.hpp"
#include "core/build_info.hpp"
#include "core/logger.hpp"

namespace velm::commands {

CommandSpec VersionCommand() {
  return {
      .use = "version",
      .shortText = "Prints the version of this installation of velm",
      .run = [](const Invocation& /*invocation*/) { core::Logger::Println(core::Version()); },
  };
}

}  // namespace velm::commands
