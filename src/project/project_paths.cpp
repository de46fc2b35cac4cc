#include "project/project_paths.hpp"

#include <fmt/format.h>

#include <climits>
#include <system_error>
#include <vector>

#include "archives/names.hpp"

namespace velm::project {
namespace {

namespace fs = std::filesystem;

Error Refused(std::string_view path, std::string_view why) {
  return Error(fmt::format("the path \"{}\" {}", archives::Printable(path), why));
}

// The components of a relative path that never climbs: ".." has no business
// in a path a migration names, and refusing it outright leaves no gap between
// what the path seems to name and what the system resolves through links.
Result<std::vector<std::string>> Components(std::string_view path) {
  if (path.size() >= PATH_MAX) {
    return Fail(Refused(path, "is too long"));
  }
  Result<std::vector<std::string>> components = archives::StrictComponents(path);
  if (!components) {
    return Fail(Refused(path, path.starts_with('/') ? "is absolute" : "leads outside its folder"));
  }
  if (components->empty()) {
    return Fail(Refused(path, "names the folder itself"));
  }
  return components;
}

// Every part of the path that exists must be a real folder (the last part
// may be anything but a link): a link could lead anywhere.
Status CheckNoLinks(const fs::path& folder, std::string_view path,
                    const std::vector<std::string>& components) {
  fs::path current = folder;
  for (std::size_t index = 0; index < components.size(); ++index) {
    current /= components[index];
    std::error_code error;
    const fs::file_status status = fs::symlink_status(current, error);
    if (status.type() == fs::file_type::not_found) {
      return {};
    }
    if (error) {
      return Fail(Refused(path, "cannot be checked: " + error.message()));
    }
    if (fs::is_symlink(status)) {
      return Fail(Refused(path, "passes through a symbolic link"));
    }
    if (index + 1 < components.size() && !fs::is_directory(status)) {
      return Fail(Refused(path, "passes through something that is not a folder"));
    }
  }
  return {};
}

}  // namespace

Result<std::string> checkedPathInside(const fs::path& folder, std::string_view relative) {
  if (relative.starts_with('-')) {
    return Fail(Refused(relative, "starts with \"-\""));
  }
  Result<std::vector<std::string>> components = Components(relative);
  if (!components) {
    return Fail(components.error());
  }
  if (components->front() == kUpgradeBackupFolder) {
    return Fail(Refused(relative, "lies in the upgrade backup"));
  }
  if (Status checked = CheckNoLinks(folder, relative, *components); !checked) {
    return Fail(checked.error());
  }
  return archives::Join(*components);
}

Result<std::string> checkedFileName(std::string_view name) {
  Result<std::vector<std::string>> components = Components(name);
  if (!components) {
    return Fail(components.error());
  }
  return archives::Join(*components);
}

}  // namespace velm::project
