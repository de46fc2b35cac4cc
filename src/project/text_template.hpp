#pragma once
// The double-brace templates of a project template's package-manager files
// (".npmrc", ".yarnrc.yml"). Only what those files need is understood:
//
//   text            copied unchanged ("}}" outside an action is text too)
//   {{.Field}}      the field's text from the data record; blanks inside the
//                   braces are allowed
//   {{- ... -}}     trims all white space before / after the action; the
//                   marker needs the blank ("{{-3}}" is no trim marker)
//   {{/* ... */}}   a comment, which writes nothing (trim markers allowed)
//
// Anything else (pipelines, functions, keywords, variables, constants) is an
// error naming the template and the line: "template: npmrc:3: ...".
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace velm::project {

// Field name (without the dot) to its text.
using TemplateData = std::map<std::string, std::string, std::less<>>;

// Template files are a few lines; a larger one is refused before it is read,
// as every field action may grow the output.
inline constexpr std::size_t kMaxTemplateBytes = 1024 * 1024;

// The whole output of `text` executed with `data`, or the first error. The
// output is complete before anything is returned, so a caller never writes
// half a file.
Result<std::string> RenderTextTemplate(std::string_view templateName, std::string_view text,
                                       const TemplateData& data);

// A package-manager file at the top of a template that names the registry as
// "{{.Registry}}", and the name its template errors give it.
struct RegistrySettingsFile {
  std::string_view relative;
  std::string_view templateName;
};
inline constexpr RegistrySettingsFile kNpmrcFile{".npmrc", "npmrc"};
inline constexpr RegistrySettingsFile kYarnrcFile{".yarnrc.yml", "yarnrc"};

// `text`, the template's `file`, with `registry` (the registry base address
// in force) for the field Registry.
Result<std::string> RenderRegistrySettings(const RegistrySettingsFile& file, std::string_view text,
                                           const std::string& registry);

}  // namespace velm::project
