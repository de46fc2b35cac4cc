#pragma once
// Making a new project from a template: the template looked up, downloaded
// and unpacked while the developer names the product, the bulk caches
// placed, the packages (and, for older templates, Electron) installed.
#include <filesystem>
#include <string>

#include "platform/error.hpp"

namespace velm::project {

struct InitRequest {
  std::filesystem::path directory;          // empty, or made
  bool directoryGiven = false;              // named on the command line: the next steps name it
  std::string templateOption = "electron";  // "name" or "name@version"
  std::string versionOption;                // empty: the newest on the channel
  std::string productName;                  // empty: asked for
};

// Ends with the next steps. A template that excludes this velm prints its
// notice and fails with checks::VelmOutsideTemplateRange.
Status initProject(const InitRequest& request);

}  // namespace velm::project
