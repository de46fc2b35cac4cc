/*
 * Labels a usage session with the origin of a project's template, passing on name, version,
 * channel and user ID as they are given.
 */
#include "commands/template_usage.hpp"

namespace velm::commands {

void recordTemplateOrigin(core::UsageSession& session, const project::TemplateInformation& information) {
  session.SetMetadata("template-name", information.templateName);
  session.SetMetadata("template-version-from", information.templateVersion);
  session.SetMetadata("template-channel", information.templateChannel);
  session.SetMetadata("template-inited-by", information.userID);
}

}  // namespace velm::commands
