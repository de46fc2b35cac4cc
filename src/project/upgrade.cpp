/*
 * Moves a project to another version of the same template. It reads what the project records,
 * finds and downloads the target archive, begins a backup, copies the yarn files, merges
 * package.json, installs dependencies, runs the migrations and last records the new version. The
 * backup travels through the writing steps as their change log, and a path must be reported to it
 * before it is written. A step that fails ends the run without undoing earlier ones; the caller is
 * told whether a backup had begun and so whether there is something to restore.
 */
#include "project/upgrade.hpp"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <system_error>

#include "archives/files.hpp"
#include "archives/walk.hpp"
#include "checks/velm_updates.hpp"
#include "config/store.hpp"
#include "core/app.hpp"
#include "core/errors.hpp"
#include "core/logger.hpp"
#include "net/download_cache.hpp"
#include "net/registry.hpp"
#include "platform/files.hpp"
#include "project/dependencies.hpp"
#include "project/downloads.hpp"
#include "project/json_writer.hpp"
#include "project/migrations.hpp"
#include "project/package_json.hpp"
#include "project/project_paths.hpp"
#include "project/template_extraction.hpp"
#include "project/template_selection.hpp"
#include "project/template_usage.hpp"
#include "project/upgrade_backup.hpp"
#include "project/upgrade_merge.hpp"
#include "project/yarn_files.hpp"
#include "term/renderer.hpp"
#include "term/tasks.hpp"
#include "text/json.hpp"
#include "text/printable.hpp"
#include "versions/rules.hpp"

namespace velm::project {
namespace {

namespace fs = std::filesystem;
using term::renderer::Colour;
using text::Printable;

constexpr const char* kPackageJson = "package.json";
constexpr mode_t kPackageJsonMode = 0644;
constexpr fs::perms kYarnFileMode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// One upgrade of the project in the request's folder.
struct UpgradeRun {
  core::App& app;
  fs::path project;
  // Made just before the upgrade changes its first file.
  std::optional<UpgradeBackup> backup{};
};

// The template version to upgrade to, downloaded and verified.
struct NewTemplate {
  // Kept beyond the download: its velm range goes into the merge, its version into the migrations
  // and the final record.
  net::RegistryPackageEntry entry;
  fs::path archive;
};

void Breadcrumb(core::App& app, const std::string& message) {
  app.Hub()->AddBreadcrumb({.category = "upgrade", .message = message, .level = crash::Level::Info});
}

// With a requested version the configured channel is not consulted; an empty one means the latest
// on that channel. The caller awaits the promise.
Promise<net::RegistryPackageEntry> LookUp(core::App& app, const TemplateSelection& selection) {
  if (!selection.requestedVersion.empty()) {
    Breadcrumb(
        app, fmt::format("Upgrading template {} to version {}", selection.name, selection.requestedVersion));
    return net::getPackageMatchingVersion(selection.PackageName(), selection.requestedVersion);
  }
  const std::string channel = app.Config().GetString(config::kChannel);
  Breadcrumb(app, fmt::format("Upgrading template {} to latest on channel {}", selection.name, channel));
  return net::getLatestOverChannel(selection.PackageName(), channel);
}

std::string GrabbingText(const TemplateSelection& selection) {
  if (selection.requestedVersion.empty()) {
    return fmt::format(" Grabbing latest template \"{}\"", Printable(selection.name));
  }
  return fmt::format(" Grabbing template \"{}@{}\"", Printable(selection.name),
                     Printable(selection.requestedVersion));
}

// Finds and downloads the template version to upgrade to. When this velm may
// not use it, the notice says what to do and the error is
// VelmOutsideTemplateRange.
Result<NewTemplate> FetchTemplate(UpgradeRun& run, const TemplateSelection& selection,
                                  const TemplateInformation& information) {
  auto renderer = term::renderer::Renderer::New();
  term::renderer::RendererStopper stopper(renderer);
  if (Status started = renderer->Start(); !started) {
    return Fail(started.error());
  }
  const std::string grabbing = GrabbingText(selection);
  auto spinner = term::renderer::Spinner::NewSpinner(grabbing, grabbing);
  renderer->AddComponent(spinner);
  const std::shared_ptr<core::UsageEvent> event = run.app.Session()->AddEvent("grabbing-template");

  Result<net::RegistryPackageEntry> entry = LookUp(run.app, selection).Await();
  if (!entry) {
    return Fail(entry.error());
  }
  // Checked before the download and before a backup is begun. It is plain string equality, so any
  // differing version goes on.
  if (entry->version == information.templateVersion) {
    return Fail("Template is already at version " + term::Paint(Printable(entry->version), Colour::Green) +
                ".");
  }
  event->SetMetadata("template-version", entry->version);
  // The event describes this fetch, the session the whole command: together with
  // "template-version-from" it now holds both ends of the upgrade.
  run.app.Session()->SetMetadata("template-version-to", entry->version);
  Breadcrumb(run.app, "Validating template within version range: " + entry->allowedVelmVersionRange);
  const Result<bool> allowed = versions::velmWithinRange(entry->allowedVelmVersionRange);
  // An error means the range could not be evaluated; a false value below means it was, and this
  // velm lies outside it.
  if (!allowed) {
    return Fail(allowed.error());
  }
  if (!*allowed) {
    // The renderer is stopped first so that it and the notice do not write to the terminal
    // together. A failed stop is ignored and the notice still goes out.
    static_cast<void>(renderer->Stop());
    Status notice =
        checks::printUpdateVelmForTemplate(selection.name, entry->version, entry->allowedVelmVersionRange);
    // If the notice itself could not be printed, that error is returned in place of the range
    // error.
    return Fail(notice ? checks::VelmOutsideTemplateRange : notice.error());
  }
  renderer->RemoveComponent(spinner);

  Result<net::SoonToBeDownloadedFile> file =
      net::grabFileWithIntegrityCheck(entry->tarballUrl, entry->integrity);
  if (!file) {
    return Fail(file.error());
  }
  // The result is held back until the renderer has stopped, so a failed download stops it too. If
  // both fail, the stop error is the one reported.
  const Status downloaded = waitForDownload(*renderer, *file);
  if (Status stopped = renderer->Stop(); !stopped) {
    return Fail(stopped.error());
  }
  if (!downloaded) {
    return Fail(downloaded.error());
  }
  // Reached only on success; after a failed fetch the event gets neither this flag nor the
  // duration here.
  event->SetMetadata("cached", file->Cached);
  event->SetDuration();
  return NewTemplate{std::move(*entry), file->SavePath};
}

// The checked form of the path serves both the backup and the write, so the two name the same
// file. If the old state cannot be kept, the file is left as it is.
Status WriteYarnFile(const fs::path& projectDirectory, const std::string& relative, std::string_view contents,
                     ProjectChanges& changes) {
  Result<std::string> checked = checkedPathInside(projectDirectory, relative);
  if (!checked) {
    return Fail(checked.error());
  }
  if (Status kept = changes.BeforeChange(*checked); !kept) {
    return kept;
  }
  return archives::WriteFileInFolder(projectDirectory, *checked, contents, kYarnFileMode);
}

// One walk over the new template: its package manager's files go into the
// project, its package.json's sections are read for the merge.
Result<TemplateSections> TakeTemplateFiles(const fs::path& archive, const fs::path& projectDirectory,
                                           ProjectChanges& changes) {
  // Stays default-built when the archive holds no package.json; that alone is not an error here.
  TemplateSections sections;
  // Read once before the walk, so each yarn file is given the same registry address.
  const std::string registry = net::GetRegistryURL();
  Status walked = archives::WalkArchiveFile(archive, [&](archives::Entry& entry) -> Status {
    const archives::Header& header = entry.header();
    const std::optional<std::string> yarnFile = yarnFileRelativePath(header);
    // An exact match on "package/template/package.json"; a package.json in a deeper folder of the
    // template is passed over.
    const bool packageJson = header.name == std::string(kTemplateFilesPrefix) + kPackageJson;
    if (!packageJson && !yarnFile) {
      return {};
    }
    // Comes after the name filter, so links and other special entries elsewhere in the archive do
    // no harm, but one under a wanted name fails the upgrade.
    if (header.type != archives::EntryType::Regular) {
      return Fail("not a regular file");
    }
    Result<std::string_view> contents = entry.Contents();
    if (!contents) {
      return Fail(contents.error());
    }
    if (!yarnFile) {
      Result<TemplateSections> read = readTemplateSections(*contents);
      if (!read) {
        return Fail(read.error());
      }
      sections = std::move(*read);
      return {};
    }
    Result<std::string> forProject = yarnFileForProject(*yarnFile, *contents, registry);
    if (!forProject) {
      return Fail(forProject.error());
    }
    // Files are written as the walk meets them, so a later failure can leave earlier ones in the
    // project; the backup has been told of each.
    Status written = WriteYarnFile(projectDirectory, *yarnFile, *forProject, changes);
    if (!written) {
      core::Logger::Println("Failed to copy file", Printable(*yarnFile));
    }
    return written;
  });
  if (!walked) {
    return Fail(walked.error());
  }
  return sections;
}

// Turns the document into text first, so a failure there changes nothing. An upgrade comes through
// here twice, for the merge and for the new version; the backup already covers the path the second
// time and keeps the copy from before the upgrade.
Status WritePackageJson(const fs::path& projectDirectory, const nlohmann::json& document,
                        ProjectChanges& changes) {
  Result<std::string> text = JSONMarshal(document);
  if (!text) {
    return Fail(text.error());
  }
  if (Status kept = changes.BeforeChange(kPackageJson); !kept) {
    return kept;
  }
  return platform::ReplaceFile(projectDirectory / kPackageJson, *text, kPackageJsonMode);
}

// The merged package.json, from the project's file as it is now.
Status MergePackageJson(const fs::path& projectDirectory, const TemplateSections& sections,
                        const std::string& velmVersionRange, ProjectChanges& changes) {
  // The download lies between the first look at the project and this one, so the file can have
  // gone meanwhile. symlink_status does not follow links, so a dangling link counts as present.
  // The error code only keeps the call from throwing.
  std::error_code error;
  if (fs::symlink_status(projectDirectory / kPackageJson, error).type() == fs::file_type::not_found) {
    core::Logger::Println("The package.json disappeared..");
    return Fail(core::BadPackageJson);
  }
  Result<std::string> text = readPackageJsonText(projectDirectory);
  if (!text) {
    return Fail(text.error());
  }
  Result<nlohmann::json> merged = mergeTemplateIntoPackageJson(*text, sections, velmVersionRange);
  if (!merged) {
    return Fail(merged.error());
  }
  return WritePackageJson(projectDirectory, *merged, changes);
}

// The new template version, on the file as the migrations left it.
Status RecordNewVersion(const fs::path& projectDirectory, const std::string& version,
                        const std::string& channel, ProjectChanges& changes) {
  Result<std::string> text = readPackageJsonText(projectDirectory);
  if (!text) {
    return Fail(text.error());
  }
  Result<nlohmann::json> document = text::json::ParseBounded(*text, kMaxPackageJsonDepth);
  // The assignments below need an object: on an array such as "[]", operator[] with a string key
  // would throw.
  if (!document || !document->is_object()) {
    return Fail(core::BadPackageJson);
  }
  (*document)["templateVersion"] = version;
  (*document)["templateChannel"] = channel;
  return WritePackageJson(projectDirectory, *document, changes);
}

Status Upgrade(UpgradeRun& run, const UpgradeRequest& request) {
  const TemplateSelection selection = selectTemplate(request.templateOption, request.versionOption);
  Result<TemplateInformation> information = getTemplateInformation(run.project);
  if (!information) {
    return Fail(
        Error::Wrap("Was unable to fetch the current project's version information.", information.error()));
  }
  // Compared before the registry is asked, so a wrong template name ends the run without a lookup
  // or a backup.
  if (selection.name != information->templateName) {
    return Fail(fmt::format("Can't upgrade across template types (from {} to {})",
                            Printable(information->templateName), Printable(selection.name)));
  }
  // Recorded before the fetch, so the usage session names the template even when the fetch fails.
  recordTemplateOrigin(*run.app.Session(), *information);

  Result<NewTemplate> target = FetchTemplate(run, selection, *information);
  if (!target) {
    return Fail(target.error());
  }

  // Begin deletes any earlier upgrade backup. Doing it only now means a failed lookup or download
  // leaves the previous upgrade's undo in place.
  Result<UpgradeBackup> backup = UpgradeBackup::Begin(run.project);
  if (!backup) {
    return Fail(backup.error());
  }
  // Stored in `run`, which outlives this function, so that upgradeProject can see it. From here on
  // a failure is reported with projectChanged set, even if no file has been written yet.
  UpgradeBackup& changes = run.backup.emplace(std::move(*backup));
  Result<TemplateSections> sections = TakeTemplateFiles(target->archive, run.project, changes);
  if (!sections) {
    return Fail(sections.error());
  }
  if (Status merged =
          MergePackageJson(run.project, *sections, target->entry.allowedVelmVersionRange, changes);
      !merged) {
    return merged;
  }
  // Must follow the merge, as it works from the project folder with the merged package.json, and
  // comes before the migrations.
  if (Status installed = installDependencies(run.project); !installed) {
    return installed;
  }
  // `information` was read before the merge, so its templateVersion is still the version the
  // project is coming from.
  if (Status migrated = migrate(run.project, selection.name, information->templateVersion,
                                target->entry.version, false, changes);
      !migrated) {
    core::Logger::Println("");
    return migrated;
  }
  // Comes last, so a run whose migrations fail never gets to this write. The channel is carried
  // over from the project's own information.
  if (Status recorded =
          RecordNewVersion(run.project, target->entry.version, information->templateChannel, changes);
      !recorded) {
    return recorded;
  }
  core::Logger::Println("Upgrade successful!");
  return {};
}

}  // namespace

std::expected<void, UpgradeFailure> upgradeProject(const UpgradeRequest& request) {
  UpgradeRun run{.app = core::App::Current(), .project = request.project};
  if (Status upgraded = Upgrade(run, request); !upgraded) {
    // The backup's presence is the whole test: absent means the run ended before or while the
    // backup was being set up.
    return std::unexpected(
        UpgradeFailure{.error = upgraded.error(), .projectChanged = run.backup.has_value()});
  }
  return {};
}

}  // namespace velm::project
