#pragma once
// How velm changes files of a project on its own initiative (an upgrade's
// files, a migration's deletions, replacements and codemods): every change
// is announced or made through a ProjectChanges, so that an upgrade can keep
// what it changes and give it back.
#include <filesystem>
#include <string>

#include "platform/error.hpp"

namespace velm::project {

class ProjectChanges {
 public:
  ProjectChanges() = default;
  ProjectChanges(const ProjectChanges&) = delete;
  ProjectChanges& operator=(const ProjectChanges&) = delete;
  virtual ~ProjectChanges() = default;

  // Called before the file, or the files of the folder, at `relative` are
  // written, replaced or changed in place. `relative` has passed
  // checkedPathInside.
  virtual Status BeforeChange(const std::string& relative) = 0;
  // Removes what `relative` names, with everything below it; nothing there
  // is no error. `relative` has passed checkedPathInside.
  virtual Status Remove(const std::string& relative) = 0;

 protected:
  ProjectChanges(ProjectChanges&&) = default;
  ProjectChanges& operator=(ProjectChanges&&) = default;
};

// Changes made straight on the project, keeping nothing.
class DirectChanges final : public ProjectChanges {
 public:
  explicit DirectChanges(std::filesystem::path projectDirectory) : project_(std::move(projectDirectory)) {}

  Status BeforeChange(const std::string& /*relative*/) override { return {}; }
  Status Remove(const std::string& relative) override;

 private:
  std::filesystem::path project_;
};

}  // namespace velm::project
