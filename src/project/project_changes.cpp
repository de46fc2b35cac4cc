/*
 * Deletes a project's file or folder tree through the non-throwing remove_all, so a path that is
 * already absent counts as success.
 */
#include "project/project_changes.hpp"

#include <system_error>

#include "archives/names.hpp"

namespace velm::project {

Status DirectChanges::Remove(const std::string& relative) {
  std::error_code error;
  std::filesystem::remove_all(project_ / relative, error);
  if (error) {
    return Fail("remove " + archives::Printable(relative) + ": " + error.message());
  }
  return {};
}

}  // namespace velm::project
