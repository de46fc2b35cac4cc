#pragma once
// How an upgrade merges the new template's package.json into the project's:
// the dependency lists, resolutions and scripts, each with its rule about
// whose entry wins.
//
//   section           only in project   in both, different   only in template
//   dependencies      kept (printed)    template's (printed)  added
//   devDependencies   kept (printed)    template's (printed)  added
//   resolutions       kept (printed)    template's (printed)  added
//   scripts           kept              project's             added
//
// A project without resolutions takes the template's as they are.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace velm::project {

// The template's side of the four sections; each an object, empty when the
// template has none (or something else under the name).
struct TemplateSections {
  nlohmann::json dependencies = nlohmann::json::object();
  nlohmann::json devDependencies = nlohmann::json::object();
  nlohmann::json resolutions = nlohmann::json::object();
  nlohmann::json scripts = nlohmann::json::object();
};

// The sections of the template's package.json text (bounded parse).
Result<TemplateSections> readTemplateSections(std::string_view packageJsonText);

// The project's package.json text with the four sections merged and
// "velmVersionRange" set, every other key as it was. Prints the
// "Dependencies" and "Dev Dependencies" headings and a list line for each
// project entry kept or updated, in the project's order. A project without
// a dependencies, devDependencies or scripts object (or with resolutions
// that are no object) fails after printing "Unable to mutate <section>".
Result<nlohmann::json> mergeTemplateIntoPackageJson(std::string_view projectText,
                                                    const TemplateSections& templateSections,
                                                    const std::string& velmVersionRange);

}  // namespace velm::project
