#include "project/yarn_files.hpp"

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
  if (!relative.starts_with(kYarnPrefix) && !lastName.starts_with(kYarnPrefix)) {
    return std::nullopt;
  }
  return std::string(relative);
}

}  // namespace velm::project
