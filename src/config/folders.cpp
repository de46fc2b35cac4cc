/*
 * Collects the folders to search for the configuration, each tagged with its kind. The order of
 * the additions is the search order, and a folder that cannot be determined is left out rather
 * than failing the search.
 */
#include "config/folders.hpp"

#include <optional>
#include <system_error>

#include "platform/folders.hpp"

namespace velm::config {

std::vector<ConfigDir> GetConfigDirs() {
  std::vector<ConfigDir> folders;
  if (std::optional<std::filesystem::path> user = platform::UserConfigDir()) {
    folders.push_back({*user, DirKind::Global});
  }
  if (std::optional<std::filesystem::path> system = platform::SystemConfigDir()) {
    folders.push_back({*system, DirKind::System});
  }
  std::error_code failed;
  // The error code keeps current_path from throwing, for instance when the current directory has
  // been deleted.
  if (std::filesystem::path current = std::filesystem::current_path(failed); !failed) {
    folders.push_back({current, DirKind::Local});
  }
  return folders;
}

}  // namespace velm::config
