#pragma once
// Template migrations: the codemods, replacement files and deletions a
// template's maker publishes for projects made from older versions, found in
// the registry, downloaded and applied in ascending version order.
//
// Every path a migration names is checked (checkedPathInside,
// checkedFileName) before anything of the migration is removed or written;
// one that leads outside the project or the migrations folder fails the
// migration.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "project/project_changes.hpp"

namespace velm::project {

// The gzip-compressed tar in a template package that holds its migrations.
inline constexpr std::string_view kMigrationsEntry = "package/migrations.bin";
// The same archive lying in a project, for the authors of migrations.
inline constexpr std::string_view kLocalMigrationsFile = "migrations.bin";

// A migration and the template version whose archive carries it.
struct MigrationSource {
  std::string migration;
  std::string templateVersion;

  bool operator==(const MigrationSource&) const = default;
};

// The migrations that the registry index `indexBody` declares for template
// versions after `from` up to and including `to`, in ascending order of
// migration version (texts that are not versions last). Each version's
// "migrations" are read in the index's order; "^" strings are ignored; a
// migration listed by several versions comes from the newest of them. The
// scan stops, keeping what it found, at the first version for which the
// range test fails (that version, `from` or `to` not being a version).
Result<std::vector<MigrationSource>> gatherMigrations(std::string_view indexBody, std::string_view from,
                                                      std::string_view to);

// Applies migration `version` from the migrations archive `archive` (its
// bytes): the index "<version>/index.json" is read, the codemods and
// replacement sources are unpacked into the migrations folder of the
// download cache (emptied first), then the deletions, the replacements and
// the codemods (`yarn jscodeshift` in the project folder) follow, in that
// order. A dry run unpacks and runs the codemods with jscodeshift's --dry,
// and removes or replaces nothing. The first failure ends the migration;
// what was done before it stays.
Status processMigration(const std::filesystem::path& projectDirectory, std::string_view archive,
                        const std::string& version, bool dry, ProjectChanges& changes);

// The migrations archive "migrations.bin" of the project folder, applied as
// migration `version` straight on the project; nothing when there is none.
Status ProcessLocalMigrations(const std::filesystem::path& projectDirectory, const std::string& version,
                              bool dry);

// Every migration of template `templateName` between `from` (exclusive) and
// `to` (inclusive): the registry index is read, the template versions that
// carry them are downloaded with their integrity checked, and each is applied
// in ascending order through `changes`.
Status migrate(const std::filesystem::path& projectDirectory, const std::string& templateName,
               const std::string& from, const std::string& to, bool dry, ProjectChanges& changes);

}  // namespace velm::project
