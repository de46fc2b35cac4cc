#include "commands/status.hpp"

#include "core/app.hpp"
#include "core/config.hpp"
#include "core/logger.hpp"
#include "core/printable.hpp"

namespace velm::commands {

void printStatusBlock(core::App& app) {
  // A setting may come from a file in the current folder: shown, not obeyed.
  core::Logger::Println("Vorn is set to", core::Printable(core::config::getVornChannel()));
  core::Logger::Println("Registry is set to", core::Printable(core::config::getRegistryChannel()));
  core::Logger::Println("Release channel is set to",
                        core::Printable(app.Config().GetString(core::config::kChannel)));
}

}  // namespace velm::commands
