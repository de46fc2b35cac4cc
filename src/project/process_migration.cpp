/*
 * Applies one migration from a tar archive held in memory. The archive is walked twice: first for
 * the index, whose names and paths are then checked as a whole, and again to unpack the files the
 * checked index names into an emptied cache folder. Apply then deletes, replaces and runs
 * codemods, with the caller's ProjectChanges involved in each real change to the project. One
 * Progress object lives through it all and shares the console with the printed lines. A failed
 * step ends the migration at once.
 */
#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include "archives/files.hpp"
#include "archives/names.hpp"
#include "archives/walk.hpp"
#include "core/devtools.hpp"
#include "core/logger.hpp"
#include "net/download_cache.hpp"
#include "project/migration_index.hpp"
#include "project/migrations.hpp"
#include "project/project_paths.hpp"
#include "term/spinner.hpp"
#include "term/tasks.hpp"
#include "text/printable.hpp"

namespace velm::project {
namespace {

namespace fs = std::filesystem;
using text::Printable;

constexpr const char* kMigrationsFolder = "migrations";
constexpr const char* kIndexName = "index.json";
// Mode 0644, for the unpacked files and for project files that a replacement creates.
constexpr fs::perms kUnpackedMode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// The spinner of one migration, kept off the lines it prints and off the
// console while a codemod writes to it.
class Progress {
 public:
  explicit Progress(const std::string& version) : spinner_(term::createSpinner()) {
    spinner_->SetSuffix(fmt::format(" Performing migrations for version {}...", version));
  }
  // A copy would share the spinner, and its destructor would stop it under the other object.
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress() { spinner_->Stop(); }

  template <class... Args>
  void Println(const Args&... args) {
    spinner_->Stop();
    core::Logger::Println(args...);
    spinner_->Start();
  }

  template <class Work>
  Status Aside(Work work) {
    spinner_->Stop();
    Status done = work();
    spinner_->Start();
    return done;
  }

  void Stop() { spinner_->Stop(); }

 private:
  std::shared_ptr<term::spinner::Spinner> spinner_;
};

// An archive entry of the migration: the migration's folder joined with
// `name`, as entry names are written.
std::string EntryName(const std::string& version, std::string_view name) {
  // "20.0.1" and "./index.json" give "20.0.1/index.json", with forward slashes on Windows too,
  // because the result is compared with the header names character by character.
  return (fs::path(version) / name).lexically_normal().generic_string();
}

// A migration's index with every path checked, as the changes will use them.
struct CheckedMigration {
  std::vector<std::pair<std::string, std::vector<std::string>>> codemods;  // file name, project paths
  std::vector<std::pair<std::string, std::string>> replacements;           // source name, project path
  std::vector<std::string> deletions;
  // Archive entry name to the file name it is unpacked under.
  std::map<std::string, std::string> unpacked;
};

// Checks a file name and notes it for UnpackFiles. A name used twice, such as one source replacing
// two files, keeps its single entry in the map, and both uses read the same unpacked file.
Result<std::string> Unpacked(CheckedMigration& migration, const std::string& version, std::string_view name) {
  Result<std::string> checked = checkedFileName(name);
  if (checked) {
    migration.unpacked.emplace(EntryName(version, *checked), *checked);
  }
  return checked;
}

// Builds a new structure, so that the later steps only get names and paths that passed the checks.
// The three lists keep the index's order; the first refusal ends the work.
Result<CheckedMigration> Check(const fs::path& project, const std::string& version,
                               const MigrationIndex& index) {
  CheckedMigration migration;
  for (const auto& [name, paths] : index.codemods) {
    Result<std::string> codemod = Unpacked(migration, version, name);
    if (!codemod) {
      return Fail(codemod.error());
    }
    std::vector<std::string> targets;
    for (const std::string& path : paths) {
      Result<std::string> target = checkedPathInside(project, path);
      if (!target) {
        return Fail(target.error());
      }
      targets.push_back(std::move(*target));
    }
    migration.codemods.emplace_back(std::move(*codemod), std::move(targets));
  }
  for (const auto& [source, path] : index.replacements) {
    Result<std::string> unpacked = Unpacked(migration, version, source);
    if (!unpacked) {
      return Fail(unpacked.error());
    }
    Result<std::string> target = checkedPathInside(project, path);
    if (!target) {
      return Fail(target.error());
    }
    migration.replacements.emplace_back(std::move(*unpacked), std::move(*target));
  }
  for (const std::string& path : index.deletions) {
    Result<std::string> target = checkedPathInside(project, path);
    if (!target) {
      return Fail(target.error());
    }
    migration.deletions.push_back(std::move(*target));
  }
  return migration;
}

// The migrations folder of the download cache, emptied. Absolute, since the
// codemods run in the project folder.
Result<fs::path> PrepareMigrationsFolder() {
  // The cache folder has to exist first, since create_directory below makes only the last level of
  // its path.
  if (Status created = net::CreateCacheDir(); !created) {
    return Fail(created.error());
  }
  Result<fs::path> cache = net::GetCacheDir();
  if (!cache) {
    return Fail(cache.error());
  }
  std::error_code error;
  const fs::path folder = fs::absolute(*cache / kMigrationsFolder, error);
  // Each step runs only if the one before it succeeded, so the first error is not overwritten by a
  // later call. Removing a folder that does not exist is no error. Without the emptying, files of
  // an earlier migration would lie beside those of this one.
  if (!error) {
    fs::remove_all(folder, error);
  }
  if (!error) {
    fs::create_directory(folder, error);
  }
  if (error) {
    return Fail(fmt::format("prepare the migrations folder: {}", error.message()));
  }
  return folder;
}

// Walks the archive for the regular entry "<version>/index.json". An archive without one gives an
// empty index, with nothing to do; if several entries have the name, the last one read counts.
Result<MigrationIndex> ReadIndex(std::string_view archive, const std::string& version) {
  MigrationIndex index;
  const std::string indexEntry = EntryName(version, kIndexName);
  Status walked =
      archives::WalkMemoryTar(archive, [&](const archives::Header& header, std::string_view contents) {
        if (header.type != archives::EntryType::Regular || header.name != indexEntry) {
          return Status{};
        }
        Result<MigrationIndex> read = readMigrationIndex(contents);
        if (!read) {
          return Status(Fail(read.error()));
        }
        index = std::move(*read);
        return Status{};
      });
  if (!walked) {
    return Fail(walked.error());
  }
  return index;
}

// Needs its own walk, since a tar has no table of contents and the index may come after the files
// it names. Entries the index does not name are skipped. A replacement source that the archive
// lacks is not noticed here; ReadFile fails on it later.
Status UnpackFiles(Progress& progress, std::string_view archive, const CheckedMigration& migration,
                   const fs::path& folder) {
  return archives::WalkMemoryTar(archive, [&](const archives::Header& header, std::string_view contents) {
    const auto unpacked = migration.unpacked.find(header.name);
    if (header.type != archives::EntryType::Regular || unpacked == migration.unpacked.end()) {
      return Status{};
    }
    if (Status written = archives::WriteFileInFolder(folder, unpacked->second, contents, kUnpackedMode);
        !written) {
      return written;
    }
    progress.Println("Copied", Printable(header.name), Printable((folder / unpacked->second).string()));
    return Status{};
  });
}

// The size is tested before any byte is loaded; a file of exactly `limit` bytes passes. In the
// message, shifting by 20 turns bytes into MiB: 4194304 becomes 4.
Result<std::string> ReadFile(const fs::path& file, std::uintmax_t limit) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(file, error);
  if (error) {
    return Fail(fmt::format("read {}: {}", Printable(file.string()), error.message()));
  }
  if (size > limit) {
    return Fail(fmt::format("read {}: larger than {} MiB", Printable(file.string()), limit >> 20));
  }
  std::ifstream in(file, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    return Fail(fmt::format("read {}: the read failed", Printable(file.string())));
  }
  return bytes;
}

// A replaced file keeps its permissions; a new one is readable by all and
// writable by its owner.
fs::perms ModeFor(const fs::path& target) {
  std::error_code error;
  // The link itself is looked at, not what it points to, so a link gets the default mode, as does
  // a missing file.
  const fs::file_status status = fs::symlink_status(target, error);
  return fs::is_regular_file(status) ? status.permissions() : kUnpackedMode;
}

// Reads the source first, so a missing or oversized one fails before the target is touched.
// BeforeChange has to come ahead of the write, while the old file is still in place.
Status Replace(const fs::path& project, const fs::path& folder, const std::string& source,
               const std::string& target, ProjectChanges& changes) {
  Result<std::string> bytes =
      ReadFile(folder / source, static_cast<std::uintmax_t>(archives::kMaxEntryBytes));
  if (!bytes) {
    return Fail(bytes.error());
  }
  if (Status kept = changes.BeforeChange(target); !kept) {
    return kept;
  }
  return archives::WriteFileInFolder(project, target, *bytes, ModeFor(project / target));
}

Status RunCodemod(Progress& progress, const fs::path& project, const fs::path& codemod,
                  const std::string& path, bool dry, ProjectChanges& changes) {
  // One element per argument; the joined text printed in a dry run is only for reading. `path`
  // needs no project folder in front of it, as that is the working directory.
  const std::vector<std::string> args = {"jscodeshift",
                                         "-t",
                                         codemod.string(),
                                         "--extensions=ts,tsx",
                                         "--parser=tsx",
                                         "--run-in-band",
                                         "--print",
                                         dry ? "--dry" : "--silent",
                                         path};
  if (dry) {
    progress.Println("Running");
    progress.Println(Printable(fmt::format("yarn {}", fmt::join(args, " "))));
  } else if (Status kept = changes.BeforeChange(path); !kept) {
    return kept;
  }
  return progress.Aside([&] {
    return core::devtools::RunInConsole(
        {.program = core::devtools::kYarn, .args = args, .workingDirectory = project});
  });
}

// The order matters when the lists overlap: if config.ts is both deleted and replaced, the new
// file survives only because the deletion comes first, and a codemod on config.ts then works on
// the new text.
Status Apply(Progress& progress, const fs::path& project, const fs::path& folder,
             const CheckedMigration& migration, bool dry, ProjectChanges& changes) {
  for (const std::string& path : migration.deletions) {
    const std::string shown = Printable((project / path).string());
    progress.Println("Removing", shown);
    if (dry) {
      progress.Println("Would remove", shown, "but this is a dry run");
    } else if (Status removed = changes.Remove(path); !removed) {
      return removed;
    }
  }
  for (const auto& [source, target] : migration.replacements) {
    if (dry) {
      progress.Println("Would replace", Printable((project / target).string()), "but this is a dry run");
    } else if (Status replaced = Replace(project, folder, source, target, changes); !replaced) {
      return replaced;
    }
  }
  for (const auto& [name, paths] : migration.codemods) {
    const fs::path codemod = folder / name;
    progress.Println("Running", Printable(codemod.string()));
    // jscodeshift is started once per path, so a codemod with no paths is unpacked and announced
    // but not run.
    for (const std::string& path : paths) {
      progress.Println("  on", Printable(path));
      if (Status ran = RunCodemod(progress, project, codemod, path, dry, changes); !ran) {
        return ran;
      }
    }
  }
  return {};
}

}  // namespace

Status processMigration(const fs::path& projectDirectory, std::string_view archive,
                        const std::string& version, bool dry, ProjectChanges& changes) {
  // For display only; the entry names are built from `version` as given.
  const std::string shownVersion = Printable(version);
  Progress progress(shownVersion);
  progress.Println("Processing migration", shownVersion);
  Result<fs::path> folder = PrepareMigrationsFolder();
  if (!folder) {
    return Fail(folder.error());
  }
  Result<MigrationIndex> index = ReadIndex(archive, version);
  if (!index) {
    return Fail(index.error());
  }
  // Has to come between the two walks: it takes the index and fills the map that tells UnpackFiles
  // what to extract.
  Result<CheckedMigration> migration = Check(projectDirectory, version, *index);
  if (!migration) {
    return Fail(migration.error());
  }
  if (Status unpacked = UnpackFiles(progress, archive, *migration, *folder); !unpacked) {
    return unpacked;
  }
  if (Status applied = Apply(progress, projectDirectory, *folder, *migration, dry, changes); !applied) {
    return applied;
  }
  // The success line is not printed through Progress, so the spinner is stopped by hand first.
  progress.Stop();
  term::printSuccessfulTask("Performed " + shownVersion + " migrations");
  return {};
}

Status ProcessLocalMigrations(const fs::path& projectDirectory, const std::string& version, bool dry) {
  const fs::path file = projectDirectory / kLocalMigrationsFile;
  std::error_code error;
  // A link is not followed, so migrations.bin must itself be a regular file; a link, a folder or a
  // failed status query is reported as not a file.
  const fs::file_status status = fs::symlink_status(file, error);
  if (status.type() == fs::file_type::not_found) {
    return {};
  }
  if (!fs::is_regular_file(status)) {
    return Fail(fmt::format("{} is not a file", Printable(file.string())));
  }
  Result<std::string> archive = ReadFile(file, static_cast<std::uintmax_t>(archives::kMaxEntryBytes));
  if (!archive) {
    return Fail(archive.error());
  }
  DirectChanges changes(projectDirectory);
  return processMigration(projectDirectory, *archive, version, dry, changes);
}

}  // namespace velm::project
