/*
 * Combines the package.json of a project with four sections of a template's and returns the result
 * as a new document. readTemplateSections turns the template text into plain objects;
 * mergeTemplateIntoPackageJson then runs each section through MergeSection, where a SectionRule
 * decides whose value wins and what is printed. Merged sections go into the document only once all
 * four have succeeded, so a failure yields just an error, though lines printed before it stay
 * printed.
 */
#include "project/upgrade_merge.hpp"

#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/logger.hpp"
#include "project/package_json.hpp"
#include "term/tasks.hpp"
#include "text/json.hpp"
#include "text/printable.hpp"

namespace velm::project {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct SectionRule {
  const char* key;
  // Settles only entries that differ on both sides; when false the project's value replaces the
  // template's and updatedLine is not used.
  bool templateWins;
  // Printed for a project entry the template lacks, and for one the
  // template changes; nullptr prints nothing.
  const char* keptLine;
  // Filled with name, project value, template value, in that order. The format is read at run
  // time, so the compiler does not check its placeholders.
  const char* updatedLine;
};

constexpr SectionRule kDependencies{"dependencies", true, "User package {}: {} being left",
                                    "Updating {} from {} to {}"};
constexpr SectionRule kDevDependencies{"devDependencies", true, "User package {}: {} being left",
                                       "Updating {} from {} to {}"};
constexpr SectionRule kResolutions{"resolutions", true, "User resolution {}: {} being left",
                                   "Updating resolution {} from {} to {}"};
constexpr SectionRule kScripts{"scripts", false, nullptr, nullptr};

// A value as the developer reads it: a string's text, anything else as JSON.
std::string Shown(const Json& value) {
  return text::Printable(value.is_string() ? value.get_ref<const std::string&>() : value.dump());
}

// `why` reads on from "package.json", as in: has no "scripts" object. Wrapping keeps
// core::BadPackageJson as the cause.
Error BadProjectFile(const std::string& why) {
  return Error::Wrap(fmt::format("{}: package.json {}", core::BadPackageJson.Text(), why),
                     core::BadPackageJson);
}

// The project's side of `rule`'s section merged into `merged` (the
// template's side), visiting the project's entries in the order of its file.
Result<Json> MergeSection(const SectionRule& rule, const OrderedJson& orderedProject, const Json& project,
                          Json merged) {
  // Json sorts its keys, so the file's order comes from the ordered parse while values are
  // compared as Json.
  const auto order = orderedProject.find(rule.key);
  const auto section = project.find(rule.key);
  if (order == orderedProject.end() || section == project.end() || !section->is_object()) {
    core::Logger::Println(fmt::format("Unable to mutate {}", rule.key));
    return Fail(BadProjectFile(fmt::format("has no \"{}\" object", rule.key)));
  }
  // Both documents are parsed from the same text, so at() finds every name met here. Entries only
  // the template has need no step, since `merged` starts as the template's side.
  for (const auto& [name, ignored] : order->items()) {
    const Json& ours = section->at(name);
    const auto theirs = merged.find(name);
    if (theirs == merged.end()) {
      if (rule.keptLine != nullptr) {
        term::printListTask(fmt::format(fmt::runtime(rule.keptLine), text::Printable(name), Shown(ours)));
      }
      merged[name] = ours;
    } else if (*theirs != ours) {
      // With "18.0.0" in the project and "18.2.0" in the template, a dependency stays at "18.2.0"
      // and the change is printed; a script would go back to the project's text. Equal values
      // reach neither branch.
      if (!rule.templateWins) {
        *theirs = ours;
      } else if (rule.updatedLine != nullptr) {
        term::printListTask(
            fmt::format(fmt::runtime(rule.updatedLine), text::Printable(name), Shown(ours), Shown(*theirs)));
      }
    }
  }
  return merged;
}

// A section of the wrong type counts as empty, because MergeSection inserts by name and that
// throws on an array or string.
Json ObjectOrEmpty(const Json& document, const char* key) {
  const auto found = document.find(key);
  return found != document.end() && found->is_object() ? *found : Json::object();
}

}  // namespace

Result<TemplateSections> readTemplateSections(std::string_view packageJsonText) {
  Result<Json> document = text::json::ParseBounded(packageJsonText, kMaxPackageJsonDepth);
  if (!document) {
    return Fail(Error::Wrap("the template's package.json " + document.error().Text(), document.error()));
  }
  if (!document->is_object()) {
    return Fail("the template's package.json is not a JSON object");
  }
  // Filled by position: the four fields share one type, so a swapped pair would still compile.
  return TemplateSections{ObjectOrEmpty(*document, kDependencies.key),
                          ObjectOrEmpty(*document, kDevDependencies.key),
                          ObjectOrEmpty(*document, kResolutions.key), ObjectOrEmpty(*document, kScripts.key)};
}

Result<Json> mergeTemplateIntoPackageJson(std::string_view projectText,
                                          const TemplateSections& templateSections,
                                          const std::string& velmVersionRange) {
  Result<OrderedJson> ordered = text::json::ParseBoundedOrdered(projectText, kMaxPackageJsonDepth);
  Result<Json> document = text::json::ParseBounded(projectText, kMaxPackageJsonDepth);
  if (!ordered || !document) {
    return Fail(BadProjectFile((ordered ? document.error() : ordered.error()).Text()));
  }
  if (!document->is_object()) {
    return Fail(BadProjectFile("is not a JSON object"));
  }

  core::Logger::Println(term::Paint("Dependencies", term::renderer::Colour::Cyan));
  Result<Json> dependencies = MergeSection(kDependencies, *ordered, *document, templateSections.dependencies);
  if (!dependencies) {
    return Fail(dependencies.error());
  }
  core::Logger::Println(term::Paint("Dev Dependencies", term::renderer::Colour::Cyan));
  Result<Json> devDependencies =
      MergeSection(kDevDependencies, *ordered, *document, templateSections.devDependencies);
  if (!devDependencies) {
    return Fail(devDependencies.error());
  }
  // Resolutions are optional in a project: without the key the template's stand unmerged, but a
  // key holding a non-object still fails in MergeSection.
  Result<Json> resolutions = templateSections.resolutions;
  if (document->contains(kResolutions.key)) {
    resolutions = MergeSection(kResolutions, *ordered, *document, templateSections.resolutions);
  }
  if (!resolutions) {
    return Fail(resolutions.error());
  }
  Result<Json> scripts = MergeSection(kScripts, *ordered, *document, templateSections.scripts);
  if (!scripts) {
    return Fail(scripts.error());
  }

  (*document)[kDependencies.key] = std::move(*dependencies);
  (*document)[kDevDependencies.key] = std::move(*devDependencies);
  (*document)[kResolutions.key] = std::move(*resolutions);
  (*document)[kScripts.key] = std::move(*scripts);
  (*document)["velmVersionRange"] = velmVersionRange;
  // "resolutions" is set even if neither side had any, then as an empty object.
  return document;
}

}  // namespace velm::project
