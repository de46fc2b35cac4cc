#pragma once
// The steps a command takes before its work, in one place so that every
// command that takes a step fails it the same way: its line printed, and the
// run ending through the post-run hook with exit code 1. Only a developer who
// declines the confirmation ends the run with 0.
#include <optional>
#include <string>

#include "commands/command.hpp"
#include "project/package_json.hpp"

namespace velm::commands {

enum class ProjectNeeded {
  None,
  // A package.json that can be read: the commands that install what it names.
  PackageJson,
  // One marked as a Vantile project: the commands that run or change it.
  VantileProject,
};

struct OpeningSteps {
  // A usable login, logging in when needed.
  bool login = false;
  // The question before files are overwritten, unless `confirmed` (--yes)
  // answered it; `answeredWithoutQuestion` says how to answer it when the
  // input has ended.
  bool confirmation = false;
  bool confirmed = false;
  std::string answeredWithoutQuestion{};
  // A network connection.
  bool online = false;
  // node and yarn installed and new enough.
  bool startupChecks = false;
  // A line shown once the checks have passed, before the project is looked at.
  std::string notice{};
  // What the working directory must be.
  ProjectNeeded project = ProjectNeeded::None;
  // The project's template kind can be told.
  bool templateKind = false;
  // This velm is within the project's allowed range; when it is not,
  // `velmRefusal` (if any) is printed after the check's own notice.
  bool velmVersion = false;
  std::string velmRefusal{};
};

// What the opening steps learnt of the project.
struct Opened {
  // Current unless `templateKind` was asked.
  project::TemplateGeneration generation = project::TemplateGeneration::Current;
};

// Takes `steps` in the order they are declared. Nothing when the run ends
// here: the step has printed why and decided the exit code.
std::optional<Opened> takeOpeningSteps(const Invocation& invocation, const OpeningSteps& steps);

}  // namespace velm::commands
