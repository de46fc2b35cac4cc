#pragma once
// A project's packages, installed by the developer's own yarn, and what the
// project's own build tools say about them.
#include <filesystem>
#include <string>

#include "platform/error.hpp"

namespace velm::project {

// `yarn install` in the project, attached to the console; then, for modern
// templates, the project's "setup" script when it has one (in a process
// group of its own, ended by velm on an interrupt). The usage event
// "yarn-install" spans the whole of it.
Status installDependencies(const std::filesystem::path& projectDirectory);

// installDependencies, then for older Electron templates the Electron
// runtime (installElectron) and the editor integration (pnpIfySDK).
Status install(const std::filesystem::path& projectDirectory);

// `yarn dlx @yarnpkg/sdks vscode`; whether it works makes no difference.
void pnpIfySDK(const std::filesystem::path& projectDirectory);

// The build tools answered, but with no absolute path free of control
// characters.
extern const Error UnusableLocationError;

// The folder of the installed package `packageName`, as the project's build
// tools resolve it: absolute, without control characters (otherwise an error
// that Is(UnusableLocationError) and says what was wrong with the answer).
// core::PackageNotFoundError when the tools answer "not found".
Result<std::filesystem::path> resolveNodePackageLocation(const std::filesystem::path& projectDirectory,
                                                         const std::string& packageName);

}  // namespace velm::project
