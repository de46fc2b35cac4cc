/*
 * Copies the project's template information onto the usage session; its version goes in as "from",
 * the counterpart of the "template-version-to" an upgrade sets later.
 */
#include "project/template_usage.hpp"

namespace velm::project {

void recordTemplateOrigin(core::UsageSession& session, const TemplateInformation& information) {
  session.SetMetadata("template-name", information.templateName);
  session.SetMetadata("template-version-from", information.templateVersion);
  session.SetMetadata("template-channel", information.templateChannel);
  session.SetMetadata("template-inited-by", information.userID);
}

}  // namespace velm::project
