#pragma once
// The package manager's files of a template (".yarnrc.yml", the ".yarn"
// folder with its release and plugins): the only files an upgrade takes from
// the new template.
#include <optional>
#include <string>
#include <string_view>

#include "archives/walk.hpp"
#include "platform/error.hpp"
#include "project/template_selection.hpp"

namespace velm::project {

// The project path of `header`'s entry when it is one of the package
// manager's files: an entry below "package/template/" that is no folder and
// whose last name begins with ".yarn", or whose path there begins with
// ".yarn". Nothing for any other entry.
std::optional<std::string> yarnFileRelativePath(const archives::Header& header);

// What the project gets for the file at `relative` (from
// yarnFileRelativePath): ".yarnrc.yml" at the top rendered with `registry`,
// the registry base address in force, as a new project's is, so yarn finds
// the registry; every other file as the template has it. A template that
// cannot be rendered is an error naming the file.
Result<std::string> yarnFileForProject(std::string_view relative, std::string_view contents,
                                       const std::string& registry);

}  // namespace velm::project
