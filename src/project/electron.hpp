#pragma once
// The Electron runtime of projects from older "electron" templates: fetched
// from the Vantile registry (not from Electron's own download) and unpacked
// into the installed electron package.
#include <filesystem>
#include <string>

#include "platform/error.hpp"

namespace velm::project {

// The text at devDependencies.electron in the project's package.json, as
// written (a range stays a range). An absent, empty or non-text value is an
// error, and so is one that could not stand as one path element of a
// registry address.
Result<std::string> getElectronVersionFromPackageJSON(const std::filesystem::path& projectDirectory);

// The registry resource of an Electron version: "electron/electron-v<version>-win32-x64.tar.gz".
std::string electronResourceName(const std::string& version);

// Downloads the Electron archive of the project's version (verified, cached
// per user) and makes it the whole "dist" folder of the installed electron
// package, whose "path.txt" then names the executable. The package may lie
// anywhere, but its folder must hold a package.json named "electron"; that is
// settled before the download, and a folder that fails it is refused with a
// line saying why. Build tools that cannot say where the package is give
// core::ElectronNotFoundError. `sandbox` only prints a notice. Records the
// usage event "electron-install".
Status installElectron(const std::filesystem::path& projectDirectory, bool sandbox = false);

}  // namespace velm::project
