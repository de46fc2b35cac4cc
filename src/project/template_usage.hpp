#pragma once
// What the commands that change a project's template record about it.
#include "core/usage.hpp"
#include "project/package_json.hpp"

namespace velm::project {

// The project's template on the usage record: "template-name",
// "template-version-from", "template-channel" and "template-inited-by".
void recordTemplateOrigin(core::UsageSession& session, const TemplateInformation& information);

}  // namespace velm::project
