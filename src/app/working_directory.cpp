/*
 * Joins an optional directory argument to the current directory and tidies the result as text, so
 * the folder need not exist and symbolic links stay unresolved.
 */
#include "app/working_directory.hpp"

#include <system_error>

namespace velm::app {
namespace {

std::filesystem::path Clean(const std::filesystem::path& path) {
  std::filesystem::path normal = path.lexically_normal();
  // "/" has no filename either; the second test leaves it alone.
  if (!normal.has_filename() && normal.has_relative_path()) {
    normal = normal.parent_path();  // "/a/b/" -> "/a/b"
  }
  return normal;
}

}  // namespace

Result<std::filesystem::path> findWorkingDirectory(const std::optional<std::string>& argument) {
  std::error_code failed;
  const std::filesystem::path current = std::filesystem::current_path(failed);
  if (failed) {
    return Fail("getwd: " + failed.message());
  }
  if (!argument) {
    return current;
  }
  // With "/a/b" current, an empty argument joins to "/a/b/", which Clean trims back.
  return Clean(current / *argument);  // an absolute argument replaces `current`
}

}  // namespace velm::app
