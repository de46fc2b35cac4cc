#include <memory>
#include <string>

#include "commands/command.hpp"

namespace velm::commands {
namespace {

struct InitOptions {
  std::string templateName = "electron";
  std::string version;
  std::string productName;
};

}  // namespace

CommandSpec InitCommand() {
  auto options = std::make_shared<InitOptions>();
  return {
      .use = "init [working directory]",
      .shortText = "Create a new project from the latest template",
      .createsItsProject = true,
      .options =
          {
              {"-t,--template", "The template name", &options->templateName},
              {"-v,--version", "The template version", &options->version},
              {"-n,--product-name", "The human readable name of the product itself", &options->productName},
          },
      .run = [options](const Invocation& invocation) { NotAvailable(invocation); },
  };
}

}  // namespace velm::commands
