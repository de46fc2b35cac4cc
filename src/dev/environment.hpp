#pragma once
// The development environment of `start`: the project's development script
// run through yarn with the hoist beside it. Templates changed how that
// script starts, so there are three ways, one for each template generation
// (project::templateGeneration):
//   Oldest   yarn run vantile-build-tools dev -s, its output through velm's filters
//   Legacy   yarn run dev, the console handed over
//   Current  yarn run start and the command's own arguments, the console handed over
#include <filesystem>
#include <string>
#include <vector>

#include "core/usage.hpp"
#include "platform/error.hpp"

namespace velm::dev {

// What a start records in the usage session: the template's name, version,
// channel and author when package.json tells them, and the six reported-in
// keys as false (the hoist sets its own check-in keys when the application
// reports in).
void recordStartMetadata(core::UsageSession& session, const std::filesystem::path& projectDirectory);

// Each runs the development script until it ends, with the hoist beside it,
// after checking the project, recording the session's facts and showing the
// template-update notice an earlier run found reason for. The error: the
// folder is not a project, no port could be had, or the script could not
// start or failed; the variant has printed its own line about it first.
Status electronStartPre13(const std::filesystem::path& projectDirectory);
Status electronStartPost13Pre20(const std::filesystem::path& projectDirectory);
Status generalisedTemplateStart(const std::filesystem::path& projectDirectory,
                                const std::vector<std::string>& args);

}  // namespace velm::dev
