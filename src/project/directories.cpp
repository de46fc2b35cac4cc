/*
 * Decides whether a folder can take a new project, creating it if nothing is there.
 * ValidateEmptyDirectory leaves the reading of an existing path to IsDirectoryEmpty, which answers
 * false at the first visible entry and reports hidden leftovers as an error of their own.
 */
#include "project/directories.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "core/errors.hpp"
#include "core/logger.hpp"
#include "text/printable.hpp"

namespace velm::project {
namespace {

namespace fs = std::filesystem;

// Finder leaves it in every folder it shows; it is no content of the developer's.
constexpr std::string_view kFinderFile = ".DS_Store";

bool IsHidden(const std::string& name) {
  return name.starts_with('.');
}

}  // namespace

Status ValidateEmptyDirectory(const fs::path& path) {
  std::error_code error;
  // Does not follow links, so a dangling link counts as something present and no folder is created
  // in its place. Any failure other than "not found" falls through and surfaces when the folder is
  // opened.
  const fs::file_status status = fs::symlink_status(path, error);
  if (status.type() == fs::file_type::not_found) {
    fs::create_directories(path, error);
    if (error) {
      return Fail(fmt::format("creating {}: {}", path.string(), error.message()));
    }
    return {};
  }
  Result<bool> empty = IsDirectoryEmpty(path);
  if (!empty) {
    return Fail(empty.error());
  }
  if (!*empty) {
    return Fail(core::DirectoryNotEmptyError);
  }
  return {};
}

Result<bool> IsDirectoryEmpty(const fs::path& path) {
  std::error_code error;
  fs::directory_iterator entries(path, error);
  if (error) {
    return Fail(fmt::format("open {}: {}", path.string(), error.message()));
  }
  std::vector<std::string> names;
  // A failed increment also ends the loop, hence the check of `error` after it. Since a visible
  // name returns at once, `names` only ever holds hidden ones.
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    std::string name = entries->path().filename().string();
    if (!IsHidden(name)) {
      return false;
    }
    names.push_back(std::move(name));
  }
  if (error) {
    return Fail(fmt::format("read {}: {}", path.string(), error.message()));
  }
  // ".DS_Store" alone counts as empty; ".DS_Store" with ".git" prints "[.DS_Store .git]" and
  // fails.
  if (names.empty() || (names.size() == 1 && names.front() == kFinderFile)) {
    return true;
  }
  // Directory order is unspecified; sorting keeps the printed line stable.
  std::sort(names.begin(), names.end());
  std::transform(names.begin(), names.end(), names.begin(),
                 [](const std::string& name) { return text::Printable(name); });
  core::Logger::Println(fmt::format("[{}]", fmt::join(names, " ")));
  return Fail(core::DirectoryNotEmptyContentsHiddenError);
}

}  // namespace velm::project
