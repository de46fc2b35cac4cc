/*
 * Brings an existing project from one template version to another. The package index is fetched
 * once and serves both to choose the migrations and to find each archive's address and integrity.
 * All archives are downloaded before the first one is applied, so a failed download leaves the
 * project untouched. Each archive is then walked for its migrations entry, which is handed to
 * processMigration along with the caller's dry flag and change record.
 */
#include <fmt/format.h>

#include <utility>

#include "archives/walk.hpp"
#include "core/logger.hpp"
#include "net/download_cache.hpp"
#include "net/registry.hpp"
#include "project/migrations.hpp"
#include "project/template_selection.hpp"
#include "text/printable.hpp"

namespace velm::project {
namespace {

namespace fs = std::filesystem;
using text::Printable;

// Pairs a migration's version with its archive on disk, so the applying pass needs neither the
// index nor the network.
struct DownloadedMigration {
  std::string migration;
  fs::path archive;
};

// The template archive of `source`, verified, from the download cache.
Result<fs::path> Download(std::string_view indexBody, const std::string& packageName,
                          const MigrationSource& source) {
  core::Logger::Println("Downloading", Printable(packageName), Printable(source.templateVersion),
                        "for migration version", Printable(source.migration));
  Result<net::ProductionResourceWithIntegrity> resource =
      net::getTarballURLAtVersionFromIndexResponse(indexBody, packageName, source.templateVersion);
  if (!resource) {
    return Fail(resource.error());
  }
  Result<net::SoonToBeDownloadedFile> file =
      net::grabFileWithIntegrityCheck(resource->Url, resource->Integrity);
  if (!file) {
    return Fail(file.error());
  }
  // A cached file needs no waiting. Otherwise the transfer is still running, and its error is
  // asked for only after Wait has returned.
  if (!file->Cached) {
    file->Response->Wait();
    if (std::optional<Error> failed = file->Response->Err()) {
      return Fail(*failed);
    }
  }
  return file->SavePath;
}

// Applies the migrations archive that the template archive carries.
Status Apply(const fs::path& projectDirectory, const DownloadedMigration& downloaded, bool dry,
             ProjectChanges& changes) {
  return archives::WalkArchiveFile(downloaded.archive, [&](archives::Entry& entry) -> Status {
    const archives::Header& header = entry.header();
    if (header.type == archives::EntryType::Directory) {
      return {};
    }
    // Tested before the name, so a link or other special entry anywhere in the archive fails the
    // migration, even if it has nothing to do with the migrations entry.
    if (header.type != archives::EntryType::Regular) {
      return Fail(
          fmt::format("unknown type: {} in {}", static_cast<char>(header.type), Printable(header.name)));
    }
    // Other files are passed over. An archive without the migrations entry therefore succeeds and
    // changes nothing.
    if (header.name != kMigrationsEntry) {
      return {};
    }
    Result<std::string_view> contents = entry.Contents();
    if (!contents) {
      return Fail(contents.error());
    }
    return processMigration(projectDirectory, *contents, downloaded.migration, dry, changes);
  });
}

}  // namespace

Status migrate(const fs::path& projectDirectory, const std::string& templateName, const std::string& from,
               const std::string& to, bool dry, ProjectChanges& changes) {
  const std::string packageName = templatePackageName(templateName);
  Result<std::string> index = net::getPackageIndex(packageName);
  if (!index) {
    return Fail(index.error());
  }
  Result<std::vector<MigrationSource>> sources = gatherMigrations(*index, from, to);
  if (!sources) {
    return Fail(sources.error());
  }
  core::Logger::Printf(" Grabbing migrations for template \"%s\"...", Printable(templateName));
  std::vector<DownloadedMigration> downloaded;
  for (const MigrationSource& source : *sources) {
    Result<fs::path> archive = Download(*index, packageName, source);
    if (!archive) {
      return Fail(archive.error());
    }
    downloaded.push_back({source.migration, std::move(*archive)});
  }
  // Applied in the order gatherMigrations gave; the first failure stops the loop, so no later
  // migration runs on top of a failed one.
  for (const DownloadedMigration& migration : downloaded) {
    if (Status applied = Apply(projectDirectory, migration, dry, changes); !applied) {
      return applied;
    }
  }
  return {};
}

}  // namespace velm::project
