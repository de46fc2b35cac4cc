/*
 * Turns the registry index and a version range into the ordered list of migrations to run.
 * gatherMigrations hands the migration list of each version in range to Gather, which notes in a
 * map which template version supplies which migration. Only when that walk is over are the keys
 * sorted and paired with their versions.
 */
#include <map>

#include <nlohmann/json.hpp>

#include "project/migrations.hpp"
#include "text/json.hpp"
#include "versions/rules.hpp"

namespace velm::project {
namespace {

using OrderedJson = nlohmann::ordered_json;

// Keeps, for each migration, the newest template version that lists it.
void Gather(std::map<std::string, std::string>& chosen, const OrderedJson& migrations,
            const std::string& templateVersion) {
  if (!migrations.is_array()) {
    return;
  }
  for (const OrderedJson& listed : migrations) {
    if (!listed.is_string()) {
      continue;
    }
    const std::string& migration = listed.get_ref<const std::string&>();
    if (migration.starts_with('^')) {
      continue;
    }
    // With a migration listed first by 20.1.0 and again by 20.3.0, the second try_emplace adds
    // nothing and the comparison moves the entry to 20.3.0. A failed comparison leaves the entry
    // alone.
    const auto [found, added] = chosen.try_emplace(migration, templateVersion);
    if (!added && versions::isSemverVersionOlderThanNewer(found->second, templateVersion).value_or(false)) {
      found->second = templateVersion;
    }
  }
}

}  // namespace

Result<std::vector<MigrationSource>> gatherMigrations(std::string_view indexBody, std::string_view from,
                                                      std::string_view to) {
  // Parsed with the member order kept, because the break below makes the result depend on which
  // versions come first.
  Result<OrderedJson> index = text::json::ParseBoundedOrdered(indexBody);
  if (!index) {
    return Fail(Error::Wrap("the registry index " + index.error().Text(), index.error()));
  }
  std::map<std::string, std::string> chosen;
  const auto published = index->is_object() ? index->find("versions") : index->end();
  if (published != index->end() && published->is_object()) {
    for (const auto& [templateVersion, entry] : published->items()) {
      const Result<bool> inRange = versions::isSemverBetween(templateVersion, from, to);
      if (!inRange) {
        break;
      }
      if (*inRange && entry.is_object() && entry.contains("migrations")) {
        Gather(chosen, entry.at("migrations"), templateVersion);
      }
    }
  }
  std::vector<std::string> ordering;
  for (const auto& [migration, templateVersion] : chosen) {
    ordering.push_back(migration);
  }
  // The map yields text order, in which "10.0.0" comes before "9.0.0".
  versions::sortByPrecedence(ordering);
  std::vector<MigrationSource> sources;
  for (std::string& migration : ordering) {
    sources.push_back({migration, chosen.at(migration)});
  }
  return sources;
}

}  // namespace velm::project
