#include <memory>

#include "commands/command.hpp"

namespace velm::commands {
namespace {

struct InstallElectronOptions {
  bool sandbox = false;
};

}  // namespace

CommandSpec InstallElectronCommand() {
  auto options = std::make_shared<InstallElectronOptions>();
  return {
      .use = "install-electron [working directory]",
      .shortText = "Installs electron",
      .hidden = true,
      .options =
          {
              {"--sandbox", "If we're running the sandbox version", &options->sandbox},
          },
      .run = [options](const Invocation& invocation) { NotAvailable(invocation); },
  };
}

}  // namespace velm::commands
