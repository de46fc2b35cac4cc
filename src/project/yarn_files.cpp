/*
 * Selects the package manager's files among a template archive's entries and prepares their
 * contents, the path found by the first function deciding in the second whether the text is
 * rendered or copied.
 */
#include "project/yarn_files.hpp"

#include <fmt/format.h>

#include "project/text_template.hpp"

namespace velm::project {
namespace {

constexpr std::string_view kYarnPrefix = ".yarn";

}  // namespace

std::optional<std::string> yarnFileRelativePath(const archives::Header& header) {
  if (header.type == archives::EntryType::Directory || !header.name.starts_with(kTemplateFilesPrefix)) {
    return std::nullopt;
  }
  const std::string_view relative = std::string_view(header.name).substr(kTemplateFilesPrefix.size());
  const std::size_t slash = relative.rfind('/');
  const std::string_view lastName = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  // Below the prefix, ".yarn/releases/a.cjs" passes by its start and "app/.yarnrc.yml" by its last
  // name, while "app/.yarn/a.cjs" passes neither test.
  if (!relative.starts_with(kYarnPrefix) && !lastName.starts_with(kYarnPrefix)) {
    return std::nullopt;
  }
  return std::string(relative);
}

Result<std::string> yarnFileForProject(std::string_view relative, std::string_view contents,
                                       const std::string& registry) {
  // The whole path is compared, so a file of the same name in a subfolder is copied unrendered.
  if (relative != kYarnrcFile.relative) {
    return std::string(contents);
  }
  Result<std::string> rendered = RenderRegistrySettings(kYarnrcFile, contents, registry);
  if (!rendered) {
    return Fail(Error::Wrap(
        fmt::format("the new template's {} cannot be rendered: {}", relative, rendered.error().Text()),
        rendered.error()));
  }
  return rendered;
}

}  // namespace velm::project
