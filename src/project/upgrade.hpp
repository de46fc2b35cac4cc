#pragma once
// Upgrading a project to a newer version of its template: the template's
// package manager files and package.json sections merged in, the packages
// installed, the migrations between the two versions run, the new version
// recorded. Everything changed is kept first in the project's upgrade backup.
#include <expected>
#include <filesystem>
#include <string>

#include "platform/error.hpp"

namespace velm::project {

struct UpgradeRequest {
  std::filesystem::path project;
  std::string templateOption = "electron";  // "name" or "name@version"
  std::string versionOption;                // empty: the newest on the project's channel
};

struct UpgradeFailure {
  Error error;
  // The upgrade had begun to change the project: its undo puts it back.
  bool projectChanged = false;
};

// Prints "Upgrade successful!" at the end. A template that excludes this velm
// prints its notice and fails with checks::VelmOutsideTemplateRange.
std::expected<void, UpgradeFailure> upgradeProject(const UpgradeRequest& request);

}  // namespace velm::project
