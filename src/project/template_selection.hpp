#pragma once
// Which template, and which version of it, a command asks for, and where a
// template's package keeps the project's files.
#include <string>
#include <string_view>

namespace velm::project {

// Every template is published as this prefix followed by its name.
inline constexpr std::string_view kTemplatePackagePrefix = "@vantile/template-";

// Inside a template's package archive, the project's files are below this folder.
inline constexpr std::string_view kTemplateFilesPrefix = "package/template/";

// The registry package of the template named `templateName`.
inline std::string templatePackageName(std::string_view templateName) {
  return std::string(kTemplatePackagePrefix) + std::string(templateName);
}

struct TemplateSelection {
  std::string name;
  // Empty: the newest version on the release channel.
  std::string requestedVersion;

  [[nodiscard]] std::string PackageName() const { return templatePackageName(name); }
};

// The --template and --version values as one selection: a template value
// holding "@" names the version after its last "@", which replaces the
// --version value even when nothing follows the "@" ("electron@" asks for the
// newest version).
TemplateSelection selectTemplate(std::string_view templateOption, std::string_view versionOption);

}  // namespace velm::project
