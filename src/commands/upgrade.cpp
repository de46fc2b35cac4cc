#include <memory>
#include <string>

#include "commands/command.hpp"

namespace velm::commands {
namespace {

struct UpgradeOptions {
  std::string templateName = "electron";
  std::string version;
  bool yes = false;
};

}  // namespace

CommandSpec UpgradeCommand() {
  auto options = std::make_shared<UpgradeOptions>();
  return {
      .use = "upgrade [working directory]",
      .shortText =
          "Conducts an automatic upgrade of a template to the latest or a specified version. Should be "
          "invoked from a valid Vantile project directory",
      .options =
          {
              {"-t,--template", "The template name to upgrade to", &options->templateName},
              {"-v,--version", "The template version to upgrade to", &options->version},
              {"-y,--yes", "Bypass user confirmation", &options->yes},
          },
      .run = [options](const Invocation& invocation) { NotAvailable(invocation); },
  };
}

}  // namespace velm::commands
