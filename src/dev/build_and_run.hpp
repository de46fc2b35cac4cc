#pragma once
// The work of `build` and `run`: yarn with the hoist beside it, the console
// handed over, no output filtering.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace velm::dev {

// Builds the project: `yarn run build` for every template but "electron"
// below 13.1.0 (or without a version), which takes buildLegacy. The error:
// the folder is not a project, its template kind cannot be told, or the
// build failed (after the failing step's own line).
Status build(const std::filesystem::path& projectDirectory);
Status buildModern(const std::filesystem::path& projectDirectory);
// Removes "dist" and "release", then runs the build tools' app-dll and app
// steps and electron-builder, one after the other; the packaging step gets
// no hoist port. Once velm is being interrupted no further step starts.
Status buildLegacy(const std::filesystem::path& projectDirectory);

// `yarn run` with `args`, in `directory`, with the hoist beside it. The
// error: no port, yarn could not start, or the script failed (its exit
// status).
Status runYarnCommandWithHoist(const std::filesystem::path& directory, const std::vector<std::string>& args);

}  // namespace velm::dev
