#pragma once
// A template's package.json turned into the new project's own: the project's
// name and identity, its author and owner, and on the "commit" channel the
// newest commit builds of the Vantile packages it depends on.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace velm::project {

// Who and what the new project is.
struct NewProject {
  std::string productName;  // as the developer entered it
  std::string email;        // the configured e-mail address; empty when none
  std::string templateName;
  std::string templateVersion;
  std::string channel;
};

// The newest version of a package on the "commit" channel.
using NewestCommitVersion = std::function<Result<std::string>(const std::string& packageName)>;
// Prints one line (without its line feed) where the developer sees it.
using PrintLine = std::function<void(const std::string& line)>;

// The template's package.json with the keys of a new project set:
//
//   name, productName, description (empty), author, templateName,
//   templateVersion, templateChannel; vantile = true for templates before
//   20.0.2 or with an unreadable version; userID = the token's "userid"
//   claim with its JSON type (null when absent).
//
// On the "commit" channel every "@vantile/" entry of dependencies and then
// devDependencies whose value is text is set, together with its entry in
// resolutions, to the newest commit version, one lookup after another, and
// each override is printed. A missing or non-object dependencies or
// devDependencies has nothing to override; resolutions is created when an
// override needs it, and a resolutions that is not an object is an error, as
// is a "@vantile/" name that is no package name. A failed lookup ends the
// rewrite with its error.
//
// `document` must be a JSON object; `claims` are the login token's claims.
Result<nlohmann::json> RewriteTemplatePackageJson(nlohmann::json document, const NewProject& project,
                                                  const nlohmann::json& claims,
                                                  const NewestCommitVersion& newestCommitVersion,
                                                  const PrintLine& printLine);

}  // namespace velm::project
