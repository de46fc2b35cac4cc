#include "project/package_rewrite.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include <re2/re2.h>

#include "project/json_writer.hpp"
#include "project/product_name.hpp"
#include "text/printable.hpp"
#include "versions/rules.hpp"

namespace velm::project {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kCommitChannel = "commit";
constexpr std::string_view kVantileScope = "@vantile/";

// One of the two dependency lists whose Vantile entries follow the commit
// channel, in the order they are visited.
struct DependencyList {
  std::string_view key;
  std::string_view kind;  // as the override line names it
};
constexpr std::array<DependencyList, 2> kDependencyLists = {
    DependencyList{"dependencies", "dependency"}, DependencyList{"devDependencies", "dev dependency"}};

// A package name the registry can be asked about: npm's rule for the part
// after the scope, which keeps "." and ".." out of registry paths.
bool IsPackageNameInScope(std::string_view nameInScope) {
  static const RE2 kName("[a-z0-9~-][a-z0-9._~-]*");
  return RE2::FullMatch(nameInScope, kName);
}

// Templates before 20.0.2 read the old "vantile" marker; a version that
// cannot be read counts as old.
bool needsVantileMarker(std::string_view templateVersion) {
  const Result<bool> below = versions::versionWithinRange(templateVersion, "<20.0.2");
  return !below || *below;
}

Result<Json> userIdFrom(const Json& claims) {
  if (!claims.is_object()) {
    return Json(nullptr);
  }
  const auto found = claims.find("userid");
  if (found == claims.end()) {
    return Json(nullptr);
  }
  // Copying a JSON value recurses; the claim comes from a server.
  if (text::json::NestedDeeperThan(*found, kMaxJsonDepth)) {
    return Fail("the login token's \"userid\" claim is nested too deeply");
  }
  return *found;
}

// A Vantile entry of one dependency list, as found before any lookup.
struct Override {
  const DependencyList* list;
  std::string package;
  std::string previous;
};

Result<std::vector<Override>> vantileEntries(const Json& document) {
  std::vector<Override> overrides;
  for (const DependencyList& list : kDependencyLists) {
    const auto section = document.find(list.key);
    if (section == document.end() || !section->is_object()) {
      continue;
    }
    for (const auto& [package, value] : section->items()) {
      if (!package.starts_with(kVantileScope) || !value.is_string()) {
        continue;
      }
      if (!IsPackageNameInScope(std::string_view(package).substr(kVantileScope.size()))) {
        return Fail(fmt::format("the template's {} hold \"{}\", which is not a valid package name", list.key,
                                text::Printable(package)));
      }
      overrides.push_back({&list, package, value.get<std::string>()});
    }
  }
  return overrides;
}

// The resolutions object the overrides are pinned in, created when absent.
Result<Json*> resolutionsOf(Json& document) {
  Json& resolutions = document["resolutions"];
  if (resolutions.is_null()) {
    resolutions = Json::object();
  }
  if (!resolutions.is_object()) {
    return Fail("the template's \"resolutions\" in package.json is not an object");
  }
  return &resolutions;
}

Status followCommitChannel(Json& document, const NewestCommitVersion& newestCommitVersion,
                           const PrintLine& printLine) {
  Result<std::vector<Override>> overrides = vantileEntries(document);
  if (!overrides) {
    return Fail(overrides.error());
  }
  if (overrides->empty()) {
    return {};
  }
  Result<Json*> resolutions = resolutionsOf(document);
  if (!resolutions) {
    return Fail(resolutions.error());
  }
  for (const Override& entry : *overrides) {
    Result<std::string> newest = newestCommitVersion(entry.package);
    if (!newest) {
      return Fail(newest.error());
    }
    // Written as the registry gave it; only the line shown is made printable.
    document[entry.list->key][entry.package] = *newest;
    (**resolutions)[entry.package] = *newest;
    printLine(text::Printable(fmt::format("Overriding {} {} version {} with {}", entry.list->kind,
                                          entry.package, entry.previous, *newest)));
  }
  return {};
}

}  // namespace

Result<nlohmann::json> RewriteTemplatePackageJson(nlohmann::json document, const NewProject& project,
                                                  const nlohmann::json& claims,
                                                  const NewestCommitVersion& newestCommitVersion,
                                                  const PrintLine& printLine) {
  if (!document.is_object()) {
    return Fail("the template's package.json is not a JSON object");
  }
  Result<std::string> name = PackageNameOf(project.productName);
  if (!name) {
    return Fail(name.error());
  }
  Result<Json> userId = userIdFrom(claims);
  if (!userId) {
    return Fail(userId.error());
  }
  document["name"] = std::move(*name);
  document["productName"] = project.productName;
  document["description"] = "";
  document["author"] = project.email;
  document["templateName"] = project.templateName;
  document["templateVersion"] = project.templateVersion;
  document["templateChannel"] = project.channel;
  if (needsVantileMarker(project.templateVersion)) {
    document["vantile"] = true;
  }
  document["userID"] = std::move(*userId);
  if (project.channel == kCommitChannel) {
    if (Status followed = followCommitChannel(document, newestCommitVersion, printLine); !followed) {
      return Fail(followed.error());
    }
  }
  return document;
}

}  // namespace velm::project
