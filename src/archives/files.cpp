/*
 * Turns a path from an archive into checked components, hands them to the system's own
 * WriteComponents, and puts the path in front of whatever reason for failure comes back.
 */
#include "archives/files.hpp"

#include <fmt/format.h>

#include <climits>
#include <string>
#include <vector>

#include "archives/files_detail.hpp"
#include "archives/names.hpp"

namespace velm::archives {
namespace {

Status WriteInside(const std::filesystem::path& folder, std::string_view relative, std::string_view contents,
                   std::filesystem::perms mode) {
  // Also bounds how many folders one path can make.
  if (relative.size() >= PATH_MAX) {
    return Fail("the path is too long");
  }
  Result<std::vector<std::string>> components = CleanedComponents(relative);
  if (!components) {
    return Fail(components.error());
  }
  // WriteComponents takes the last component as the file's name, so it must get at least one.
  if (components->empty()) {
    return Fail("the path names the folder itself");
  }
  return detail::WriteComponents(folder, *components, contents, mode);
}

}  // namespace

Status WriteFileInFolder(const std::filesystem::path& folder, std::string_view relative,
                         std::string_view contents, std::filesystem::perms mode) {
  Status written = WriteInside(folder, relative, contents, mode);
  if (!written) {
    const Error& cause = written.error();
    // The path is added once, here; the layers below give the reason alone.
    return Fail(Error::Wrap(fmt::format("writing {}: {}", Printable(relative), cause.Text()), cause));
  }
  return {};
}

}  // namespace velm::archives
