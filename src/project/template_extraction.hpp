#pragma once
// A template archive turned into a new project: the template's files, its
// package-manager settings pointed at the registry in force, and its
// package.json made into the new project's own.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "project/package_rewrite.hpp"
#include "project/template_selection.hpp"
#include "term/renderer.hpp"

namespace velm::project {

// What an extraction needs beyond the archive and the new project.
struct TemplateExtraction {
  NewProject project;
  nlohmann::json claims;  // of the login token
  std::string registry;   // the registry base address, for {{.Registry}}
  NewestCommitVersion newestCommitVersion;
  PrintLine printLine;
};

// Writes the project from the archive's entries under kTemplateFilesPrefix, in
// archive order: ".npmrc" and ".yarnrc.yml" at the top rendered with the
// registry address, "package.json" at the top rewritten (RewriteTemplatePackageJson)
// and replaced atomically, "yarn.lock" left out on the "commit" channel,
// "electron.bin" and "resources.bin" never read, every other file written
// with its entry's permission bits. Folders come as parents of files; links
// and special files are refused, as are names leading outside `projectDirectory`.
// The first failure ends the extraction; what was written stays.
Status ExtractTemplate(const std::filesystem::path& archive, const std::filesystem::path& projectDirectory,
                       const TemplateExtraction& extraction);

// ExtractTemplate with the run's own inputs: the claims of the stored login
// token (decoded before the archive is opened), the configured e-mail
// address, the registry base address, the newest "commit" versions from the
// registry, and override lines printed above `renderer`'s live area.
Status unArchiveTemplate(const std::filesystem::path& archive, const std::filesystem::path& projectDirectory,
                         const std::string& productName, const std::string& templateName,
                         const std::shared_ptr<term::renderer::Renderer>& renderer,
                         const std::string& templateVersion, const std::string& channel);

}  // namespace velm::project
