#include "commands/status.hpp"

#include "config/store.hpp"
#include "configuration/configuration.hpp"
#include "core/app.hpp"
#include "core/logger.hpp"
#include "text/printable.hpp"

namespace velm::commands {

void printStatusBlock(core::App& app) {
  // A setting may come from a file in the current folder: shown, not obeyed.
  core::Logger::Println("Vorn is set to", text::Printable(configuration::getVornChannel()));
  core::Logger::Println("Registry is set to", text::Printable(configuration::getRegistryChannel()));
  core::Logger::Println("Release channel is set to",
                        text::Printable(app.Config().GetString(config::kChannel)));
}

}  // namespace velm::commands
