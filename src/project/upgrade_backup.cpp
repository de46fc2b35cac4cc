#include "project/upgrade_backup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include "archives/names.hpp"
#include "platform/files.hpp"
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

// Moves `from` to `to`; across file systems (a folder of the project that is
// a mount of its own) by copying and removing.
Status Move(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  if (error != std::errc::cross_device_link) {
    return error ? Fail(Failed(fmt::format("move {}", archives::Printable(from.string())), error)) : Status{};
  }
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (!error) {
    fs::remove_all(from, error);
  }
  return error ? Fail(Failed(fmt::format("move {}", archives::Printable(from.string())), error)) : Status{};
}

}  // namespace

UpgradeBackup::UpgradeBackup(fs::path projectDirectory)
    : project_(std::move(projectDirectory)), folder_(project_ / kUpgradeBackupFolder) {}

Result<UpgradeBackup> UpgradeBackup::Begin(const fs::path& projectDirectory) {
  UpgradeBackup backup(projectDirectory);
  std::error_code error;
  fs::remove_all(backup.folder_, error);
  if (error) {
    return Fail(Failed("remove the earlier upgrade backup", error));
  }
  fs::create_directories(backup.folder_ / kBlobsName, error);
  if (error) {
    return Fail(Failed("create the upgrade backup", error));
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
  if (Status moved = Move(target, blob); !moved) {
    entries_.erase(entries_.end() - 1);
    static_cast<void>(SaveManifest());
    return moved;
  }
  return {};
}

namespace {

struct RestoreStep {
  std::string path;
  std::string was;
  fs::path blob;  // empty for an absent path
};

Result<std::string> ReadManifest(const fs::path& file) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(file, error);
  if (status.type() == fs::file_type::not_found) {
    return Fail(NoUpgradeBackupError);
  }
  if (!fs::is_regular_file(status)) {
    return Fail(Damaged("the manifest is not a file"));
  }
  if (fs::file_size(file, error) > kMaxManifestBytes || error) {
    return Fail(Damaged("the manifest is too large"));
  }
  std::ifstream in(file, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    return Fail(Damaged("the manifest cannot be read"));
  }
  return text;
}

bool IsBlobName(const std::string& name) {
  return !name.empty() && name.size() <= kMaxBlobNameLength &&
         std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; });
}

// One manifest entry, checked: a path velm could have changed, a known
// state, and a kept copy that is there.
Result<RestoreStep> StepOf(const fs::path& project, const fs::path& blobs, const Json& entry) {
  if (!entry.is_object()) {
    return Fail(Damaged("an entry is malformed"));
  }
  const auto path = entry.find("path");
  const auto was = entry.find("was");
  if (path == entry.end() || !path->is_string() || was == entry.end() || !was->is_string()) {
    return Fail(Damaged("an entry is malformed"));
  }
  RestoreStep step{path->get<std::string>(), was->get<std::string>(), {}};
  Result<std::string> checked = checkedPathInside(project, step.path);
  if (!checked) {
    return Fail(Damaged(checked.error().Text()));
  }
  if (*checked != step.path) {
    return Fail(
        Damaged(fmt::format("the path \"{}\" is not in its plain form", archives::Printable(step.path))));
  }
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
  step.blob = blobs / blob->get<std::string>();
  std::error_code error;
  const fs::file_status status = fs::symlink_status(step.blob, error);
  const bool usable = fs::is_regular_file(status) || (step.was == kWasRemoved && fs::is_directory(status));
  if (!usable) {
    return Fail(Damaged(fmt::format("the kept copy of {} is missing", archives::Printable(step.path))));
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

Result<std::vector<RestoreStep>> ReadSteps(const fs::path& project, const fs::path& folder) {
  Result<std::string> text = ReadManifest(folder / kManifestName);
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
    Result<RestoreStep> step = StepOf(project, folder / kBlobsName, entry);
    if (!step) {
      return Fail(step.error());
    }
    steps.push_back(std::move(*step));
  }
  return steps;
}

Status Apply(const fs::path& project, const RestoreStep& step) {
  // Checked again right before the change: an earlier step may have put a
  // folder back, and with it whatever it held.
  if (Result<std::string> checked = checkedPathInside(project, step.path); !checked) {
    return Fail(checked.error());
  }
  const fs::path target = project / step.path;
  std::error_code error;
  fs::remove_all(target, error);
  if (!error && step.was != kWasAbsent) {
    fs::create_directories(target.parent_path(), error);
  }
  if (error) {
    return Fail(Failed("restore " + archives::Printable(step.path), error));
  }
  return step.was == kWasAbsent ? Status{} : Move(step.blob, target);
}

}  // namespace

bool hasUpgradeBackup(const fs::path& projectDirectory) {
  std::error_code error;
  const fs::path folder = projectDirectory / kUpgradeBackupFolder;
  return fs::is_directory(fs::symlink_status(folder, error)) &&
         fs::is_regular_file(fs::symlink_status(folder / kManifestName, error));
}

Status restoreUpgradeBackup(const fs::path& projectDirectory) {
  const fs::path folder = projectDirectory / kUpgradeBackupFolder;
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(folder, error))) {
    return Fail(NoUpgradeBackupError);
  }
  Result<std::vector<RestoreStep>> steps = ReadSteps(projectDirectory, folder);
  if (!steps) {
    return Fail(steps.error());
  }
  for (auto step = steps->rbegin(); step != steps->rend(); ++step) {
    if (Status applied = Apply(projectDirectory, *step); !applied) {
      return applied;
    }
  }
  fs::remove_all(folder, error);
  if (error) {
    return Fail(Failed("remove the upgrade backup", error));
  }
  return {};
}

}  // namespace velm::project
