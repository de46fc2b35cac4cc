#include "project/upgrade_backup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "archives/names.hpp"
#include "platform/files.hpp"
#include "platform/folder.hpp"
#include "project/json_writer.hpp"
#include "project/project_paths.hpp"
#include "text/json.hpp"

namespace velm::project {

const Error NoUpgradeBackupError("there is no upgrade to undo in this folder");

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* kManifestName = "manifest.json";
constexpr const char* kBlobsName = "blobs";
constexpr int kManifestVersion = 1;
// Far above the manifest of kMaxBackupFiles entries.
constexpr std::uintmax_t kMaxManifestBytes = std::uintmax_t{64} << 20;
constexpr std::size_t kMaxBlobNameLength = 20;

// What a path was before the upgrade changed it.
constexpr const char* kWasAbsent = "absent";    // nothing: undo removes it
constexpr const char* kWasFile = "file";        // the blob is a copy of the file
constexpr const char* kWasRemoved = "removed";  // the blob is the file or folder itself

Error Failed(const std::string& what, const std::error_code& error) {
  return Error(fmt::format("{}: {}", what, error.message()));
}

// The folder of kept copies, from the project.
std::array<std::string, 2> BlobsFolder() {
  return {std::string(kUpgradeBackupFolder), kBlobsName};
}

Error Damaged(const std::string& why) {
  return Error("the upgrade backup is damaged: " + why);
}

// The path and every folder above it, as "/"-joined prefixes, shortest first.
std::vector<std::string> PathAndParents(const std::string& relative) {
  std::vector<std::string> prefixes;
  for (std::size_t slash = relative.find('/'); slash != std::string::npos;
       slash = relative.find('/', slash + 1)) {
    prefixes.push_back(relative.substr(0, slash));
  }
  prefixes.push_back(relative);
  return prefixes;
}

// Moves what `relative` names in the project to the kept copy `blob`,
// reaching both one folder at a time: a link put on the way since the path
// was checked takes nothing from outside the project into the backup.
Status MoveIntoBackup(const fs::path& project, const std::string& relative, const std::string& blob) {
  const auto failed = [&relative](const std::string& why) {
    return Fail(fmt::format("move {}: {}", archives::Printable(relative), why));
  };
  Result<std::vector<std::string>> components = archives::StrictComponents(relative);
  if (!components || components->empty()) {
    return failed("it is not a path inside the project");
  }
  Result<platform::Folder> root = platform::Folder::Open(project);
  if (!root) {
    return failed(root.error().Text());
  }
  const std::span<const std::string> folders(components->data(), components->size() - 1);
  Result<platform::Folder> parent = root->Descend(folders, platform::Folder::Missing::Refuse);
  if (!parent) {
    return failed(parent.error().Text());
  }
  Result<platform::Folder> blobs = root->Descend(BlobsFolder(), platform::Folder::Missing::Refuse);
  if (!blobs) {
    return failed(blobs.error().Text());
  }
  if (Status moved = parent->MoveTo(components->back(), *blobs, blob); !moved) {
    return failed(moved.error().Text());
  }
  return {};
}

}  // namespace

UpgradeBackup::UpgradeBackup(fs::path projectDirectory)
    : project_(std::move(projectDirectory)), folder_(project_ / kUpgradeBackupFolder) {}

Result<UpgradeBackup> UpgradeBackup::Begin(const fs::path& projectDirectory) {
  UpgradeBackup backup(projectDirectory);
  Result<platform::Folder> project = platform::Folder::Open(projectDirectory);
  if (!project) {
    return Fail(fmt::format("create the upgrade backup: {}", project.error().Text()));
  }
  if (Status removed = project->RemoveAll(std::string(kUpgradeBackupFolder)); !removed) {
    return Fail("remove the earlier upgrade backup: " + removed.error().Text());
  }
  if (Result<platform::Folder> made = project->Descend(BlobsFolder(), platform::Folder::Missing::Make);
      !made) {
    return Fail("create the upgrade backup: " + made.error().Text());
  }
  if (Status ignored = platform::ReplaceFile(backup.folder_ / ".gitignore", "*\n", 0644); !ignored) {
    return Fail(ignored.error());
  }
  if (Status saved = backup.SaveManifest(); !saved) {
    return Fail(saved.error());
  }
  return backup;
}

bool UpgradeBackup::Covered(const std::string& relative) const {
  if (kept_.contains(relative)) {
    return true;
  }
  const std::vector<std::string> prefixes = PathAndParents(relative);
  return std::ranges::any_of(prefixes,
                             [this](const std::string& prefix) { return absent_.contains(prefix); });
}

fs::path UpgradeBackup::NextBlob() {
  return folder_ / kBlobsName / std::to_string(++nextBlob_);
}

Status UpgradeBackup::SaveManifest() const {
  Result<std::string> text = JSONMarshal(Json{{"version", kManifestVersion}, {"entries", entries_}});
  if (!text) {
    return Fail(text.error());
  }
  return platform::ReplaceFile(folder_ / kManifestName, *text, 0644);
}

Status UpgradeBackup::BeforeChange(const std::string& relative) {
  if (Covered(relative)) {
    return {};
  }
  std::error_code error;
  const fs::file_status status = fs::symlink_status(project_ / relative, error);
  Status kept;
  if (status.type() == fs::file_type::not_found) {
    kept = NoteAbsent(relative);
  } else if (error) {
    kept = Fail(Failed("keep " + archives::Printable(relative), error));
  } else if (fs::is_directory(status)) {
    kept = KeepFolder(relative);
  } else if (fs::is_regular_file(status)) {
    kept = KeepCopy(relative);
  } else {
    kept = Fail(fmt::format("keep {}: not a file or folder", archives::Printable(relative)));
  }
  if (!kept) {
    return kept;
  }
  return SaveManifest();
}

Status UpgradeBackup::NoteAbsent(const std::string& relative) {
  for (const std::string& prefix : PathAndParents(relative)) {
    std::error_code error;
    if (fs::symlink_status(project_ / prefix, error).type() == fs::file_type::not_found) {
      entries_.push_back({{"path", prefix}, {"was", kWasAbsent}});
      absent_.insert(prefix);
      return {};
    }
  }
  return {};
}

Status UpgradeBackup::KeepCopy(const std::string& relative) {
  const fs::path source = project_ / relative;
  std::error_code error;
  const std::uintmax_t size = fs::file_size(source, error);
  if (error) {
    return Fail(Failed("keep " + archives::Printable(relative), error));
  }
  if (copiedFiles_ + 1 > kMaxBackupFiles || copiedBytes_ + size > kMaxBackupBytes) {
    return Fail(fmt::format("keep {}: the upgrade backup would hold more than {} files or {} GiB",
                            archives::Printable(relative), kMaxBackupFiles, kMaxBackupBytes >> 30));
  }
  const fs::path blob = NextBlob();
  fs::copy_file(source, blob, error);
  if (!error) {
    const fs::perms mode = fs::symlink_status(source, error).permissions();
    if (!error) {
      fs::permissions(blob, mode, error);
    }
  }
  if (error) {
    return Fail(Failed("keep " + archives::Printable(relative), error));
  }
  entries_.push_back({{"path", relative}, {"was", kWasFile}, {"blob", blob.filename().string()}});
  kept_.insert(relative);
  ++copiedFiles_;
  copiedBytes_ += size;
  return {};
}

// Every file below the folder: a codemod may rewrite any of them. Links are
// neither followed nor kept: a codemod changes files, not links.
Status UpgradeBackup::KeepFolder(const std::string& relative) {
  const fs::path root = project_ / relative;
  std::error_code error;
  for (fs::recursive_directory_iterator entry(root, error), end; !error && entry != end;
       entry.increment(error)) {
    const fs::file_status status = entry->symlink_status(error);
    if (error) {
      break;
    }
    if (!fs::is_regular_file(status)) {
      continue;
    }
    const std::string file = relative + "/" + entry->path().lexically_relative(root).generic_string();
    if (Covered(file)) {
      continue;
    }
    if (Status kept = KeepCopy(file); !kept) {
      return kept;
    }
  }
  if (error) {
    return Fail(Failed("keep " + archives::Printable(relative), error));
  }
  return {};
}

Status UpgradeBackup::Remove(const std::string& relative) {
  const fs::path target = project_ / relative;
  std::error_code error;
  if (Covered(relative) && !kept_.contains(relative)) {
    // Added by this upgrade: there is nothing of the project's to keep.
    fs::remove_all(target, error);
    return error ? Fail(Failed("remove " + archives::Printable(relative), error)) : Status{};
  }
  if (fs::symlink_status(target, error).type() == fs::file_type::not_found) {
    return {};
  }
  const fs::path blob = NextBlob();
  entries_.push_back({{"path", relative}, {"was", kWasRemoved}, {"blob", blob.filename().string()}});
  // Noted before the move: a run ended half-way never leaves a moved file
  // that the manifest does not know about.
  if (Status saved = SaveManifest(); !saved) {
    entries_.erase(entries_.end() - 1);
    return saved;
  }
  if (Status moved = MoveIntoBackup(project_, relative, blob.filename().string()); !moved) {
    entries_.erase(entries_.end() - 1);
    static_cast<void>(SaveManifest());
    return moved;
  }
  return {};
}

namespace {

struct RestoreStep {
  std::string path;
  std::vector<std::string> components;
  std::string was;
  std::string blob;  // its name among the kept copies; empty for an absent path
};

// The backup as the undo reads it: every folder reached from the project one
// name at a time, so that no link in the backup can bring in what lies
// outside the project.
struct OpenBackup {
  platform::Folder project;
  platform::Folder folder;
  std::optional<platform::Folder> blobs;  // none when nothing was kept
};

// What finding `why` at `what` in the backup means: a link, or anything but
// what velm put there, is damage.
Error DamagedAt(const std::string& what, const Error& why) {
  if (why.Is(platform::LinkInTheWayError)) {
    return Damaged(what + " is a symbolic link");
  }
  if (why.Is(platform::NotAFolderError)) {
    return Damaged(what + " is not a folder");
  }
  if (why.Is(platform::NotRegularFileError)) {
    return Damaged(what + " is not a file");
  }
  if (why.Is(platform::FileTooLargeError)) {
    return Damaged(what + " is too large");
  }
  return Damaged(fmt::format("{} cannot be read: {}", what, why.Text()));
}

Result<OpenBackup> OpenTheBackup(const fs::path& projectDirectory) {
  Result<platform::Folder> project = platform::Folder::Open(projectDirectory);
  if (!project) {
    return Fail(
        fmt::format("{}: {}", archives::Printable(projectDirectory.string()), project.error().Text()));
  }
  Result<platform::Folder> folder = project->Child(std::string(kUpgradeBackupFolder));
  if (!folder) {
    return Fail(folder.error().Is(platform::NoSuchEntryError) ? NoUpgradeBackupError
                                                              : DamagedAt("its folder", folder.error()));
  }
  Result<platform::Folder> blobs = folder->Child(kBlobsName);
  if (!blobs && !blobs.error().Is(platform::NoSuchEntryError)) {
    return Fail(DamagedAt("the folder of kept copies", blobs.error()));
  }
  OpenBackup backup{std::move(*project), std::move(*folder), std::nullopt};
  if (blobs) {
    backup.blobs = std::move(*blobs);
  }
  return backup;
}

Result<std::string> ReadManifest(const OpenBackup& backup) {
  Result<std::string> text = backup.folder.ReadFile(kManifestName, kMaxManifestBytes);
  if (!text) {
    return Fail(text.error().Is(platform::NoSuchEntryError) ? NoUpgradeBackupError
                                                            : DamagedAt("the manifest", text.error()));
  }
  return text;
}

bool IsBlobName(const std::string& name) {
  return !name.empty() && name.size() <= kMaxBlobNameLength &&
         std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; });
}

// The kept copy of `step` is there as velm left it: a file, or a folder the
// upgrade removed whole; never a link.
Status CheckKeptCopy(const OpenBackup& backup, const RestoreStep& step) {
  const std::string what = "the kept copy of " + archives::Printable(step.path);
  if (!backup.blobs) {
    return Fail(Damaged(what + " is missing"));
  }
  Result<std::optional<platform::EntryKind>> kind = backup.blobs->KindOf(step.blob);
  if (!kind) {
    return Fail(DamagedAt(what, kind.error()));
  }
  if (*kind == platform::EntryKind::Link) {
    return Fail(Damaged(what + " is a symbolic link"));
  }
  const bool usable =
      *kind == platform::EntryKind::File || (step.was == kWasRemoved && *kind == platform::EntryKind::Folder);
  return usable ? Status{} : Fail(Damaged(what + " is missing"));
}

// One manifest entry, checked: a path velm could have changed, a known
// state, and a kept copy that is there.
Result<RestoreStep> StepOf(const fs::path& project, const OpenBackup& backup, const Json& entry) {
  if (!entry.is_object()) {
    return Fail(Damaged("an entry is malformed"));
  }
  const auto path = entry.find("path");
  const auto was = entry.find("was");
  if (path == entry.end() || !path->is_string() || was == entry.end() || !was->is_string()) {
    return Fail(Damaged("an entry is malformed"));
  }
  RestoreStep step{path->get<std::string>(), {}, was->get<std::string>(), {}};
  Result<std::string> checked = checkedPathInside(project, step.path);
  if (!checked) {
    return Fail(Damaged(checked.error().Text()));
  }
  Result<std::vector<std::string>> components = archives::StrictComponents(step.path);
  if (*checked != step.path || !components) {
    return Fail(
        Damaged(fmt::format("the path \"{}\" is not in its plain form", archives::Printable(step.path))));
  }
  step.components = std::move(*components);
  if (step.was == kWasAbsent) {
    return step;
  }
  if (step.was != kWasFile && step.was != kWasRemoved) {
    return Fail(Damaged("an entry has an unknown state"));
  }
  const auto blob = entry.find("blob");
  if (blob == entry.end() || !blob->is_string() || !IsBlobName(blob->get<std::string>())) {
    return Fail(Damaged("an entry names no kept copy"));
  }
  step.blob = blob->get<std::string>();
  if (Status kept = CheckKeptCopy(backup, step); !kept) {
    return Fail(kept.error());
  }
  return step;
}

const Json* ManifestEntries(const Json& manifest) {
  if (!manifest.is_object()) {
    return nullptr;
  }
  const auto version = manifest.find("version");
  const auto entries = manifest.find("entries");
  if (version == manifest.end() || *version != kManifestVersion || entries == manifest.end() ||
      !entries->is_array()) {
    return nullptr;
  }
  return &*entries;
}

Result<std::vector<RestoreStep>> ReadSteps(const fs::path& project, const OpenBackup& backup) {
  Result<std::string> text = ReadManifest(backup);
  if (!text) {
    return Fail(text.error());
  }
  Result<Json> manifest = text::json::ParseBounded(*text);
  if (!manifest) {
    return Fail(Damaged("the manifest " + manifest.error().Text()));
  }
  const Json* entries = ManifestEntries(*manifest);
  if (entries == nullptr) {
    return Fail(Damaged("the manifest is not one this velm wrote"));
  }
  std::vector<RestoreStep> steps;
  for (const Json& entry : *entries) {
    Result<RestoreStep> step = StepOf(project, backup, entry);
    if (!step) {
      return Fail(step.error());
    }
    steps.push_back(std::move(*step));
  }
  return steps;
}

// Reaches the step's path one folder at a time from the project, never
// through a link, even one that appeared after the manifest was checked or
// that an earlier step put back with a folder: whatever is removed or put in
// place lies inside the project.
Status Apply(const OpenBackup& backup, const RestoreStep& step) {
  const auto failed = [&step](const std::string& why) {
    return Fail(fmt::format("restore {}: {}", archives::Printable(step.path), why));
  };
  const bool puttingBack = step.was != kWasAbsent;
  const std::span<const std::string> folders(step.components.data(), step.components.size() - 1);
  Result<platform::Folder> parent = backup.project.Descend(
      folders, puttingBack ? platform::Folder::Missing::Make : platform::Folder::Missing::Refuse);
  if (!parent && !puttingBack && parent.error().Is(platform::NoSuchEntryError)) {
    return {};  // its folder is gone, and with it what the upgrade added
  }
  if (!parent) {
    return failed(parent.error().Text());
  }
  const std::string& name = step.components.back();
  if (Status removed = parent->RemoveAll(name); !removed) {
    return failed(removed.error().Text());
  }
  if (puttingBack) {
    if (Status moved = backup.blobs->MoveTo(step.blob, *parent, name); !moved) {
      return failed(moved.error().Text());
    }
  }
  return {};
}

}  // namespace

bool hasUpgradeBackup(const fs::path& projectDirectory) {
  Result<platform::Folder> project = platform::Folder::Open(projectDirectory);
  if (!project) {
    return false;
  }
  // Anything by the backup's name but a folder without a manifest counts: a
  // link or a file there is a damaged backup, which the undo says.
  Result<platform::Folder> folder = project->Child(std::string(kUpgradeBackupFolder));
  if (!folder) {
    return !folder.error().Is(platform::NoSuchEntryError);
  }
  Result<std::optional<platform::EntryKind>> manifest = folder->KindOf(kManifestName);
  return !manifest || manifest->has_value();
}

namespace {

// Every step of the backup undone, in reverse order.
Status PutBack(const fs::path& projectDirectory) {
  Result<OpenBackup> backup = OpenTheBackup(projectDirectory);
  if (!backup) {
    return Fail(backup.error());
  }
  Result<std::vector<RestoreStep>> steps = ReadSteps(projectDirectory, *backup);
  if (!steps) {
    return Fail(steps.error());
  }
  for (auto step = steps->rbegin(); step != steps->rend(); ++step) {
    if (Status applied = Apply(*backup, *step); !applied) {
      return applied;
    }
  }
  return {};
}

}  // namespace

Status restoreUpgradeBackup(const fs::path& projectDirectory) {
  if (Status putBack = PutBack(projectDirectory); !putBack) {
    return putBack;
  }
  // Once the backup's own folders are let go: Windows removes none it holds.
  Result<platform::Folder> project = platform::Folder::Open(projectDirectory);
  if (!project) {
    return Fail("remove the upgrade backup: " + project.error().Text());
  }
  if (Status removed = project->RemoveAll(std::string(kUpgradeBackupFolder)); !removed) {
    return Fail("remove the upgrade backup: " + removed.error().Text());
  }
  return {};
}

}  // namespace velm::project
