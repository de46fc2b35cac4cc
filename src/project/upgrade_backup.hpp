#pragma once
// What an upgrade changes in a project, kept so that the upgrade can be
// undone: before each change the backup keeps the file as it was, notes that
// nothing was there, or takes a removed file or folder in whole. Undoing puts
// every kept file back byte for byte and removes what the upgrade added.
//
// The backup lives in the project (kUpgradeBackupFolder): "manifest.json"
// lists the changes in the order they were made, "blobs/" holds what was
// kept under numbered names (no extension, so no tool that looks for source
// files by extension takes them for the project's own), and a ".gitignore"
// keeps the folder out of version control. It stays until the next upgrade
// or an undo.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "project/project_changes.hpp"

namespace velm::project {

// Bounds on what one backup copies: a project folder is outside text, and a
// codemod over a huge folder must not fill the disk with copies.
inline constexpr std::uint64_t kMaxBackupFiles = 100'000;
inline constexpr std::uint64_t kMaxBackupBytes = std::uint64_t{2} << 30;

// There is no backup to restore in the folder.
extern const Error NoUpgradeBackupError;

class UpgradeBackup final : public ProjectChanges {
 public:
  // An empty backup for `projectDirectory`, replacing the one of an earlier
  // upgrade.
  static Result<UpgradeBackup> Begin(const std::filesystem::path& projectDirectory);
  UpgradeBackup(UpgradeBackup&&) = default;
  UpgradeBackup& operator=(UpgradeBackup&&) = delete;
  ~UpgradeBackup() override = default;

  // Keeps the file at `relative` (every file below it, for a folder) or
  // notes that nothing was there. Only the first state of a path counts.
  Status BeforeChange(const std::string& relative) override;
  // Moves what `relative` names into the backup.
  Status Remove(const std::string& relative) override;

 private:
  explicit UpgradeBackup(std::filesystem::path projectDirectory);
  Status KeepCopy(const std::string& relative);
  Status KeepFolder(const std::string& relative);
  Status NoteAbsent(const std::string& relative);
  [[nodiscard]] bool Covered(const std::string& relative) const;
  std::filesystem::path NextBlob();
  Status SaveManifest() const;

  std::filesystem::path project_;
  std::filesystem::path folder_;
  nlohmann::json entries_ = nlohmann::json::array();
  std::set<std::string> kept_;    // paths whose first state is kept
  std::set<std::string> absent_;  // paths that did not exist
  std::uint64_t nextBlob_ = 0;
  std::uint64_t copiedFiles_ = 0;
  std::uint64_t copiedBytes_ = 0;
};

// Whether `projectDirectory` holds a backup to restore, or something in its
// place that restoring would find damaged.
bool hasUpgradeBackup(const std::filesystem::path& projectDirectory);

// Undoes the last upgrade of `projectDirectory` from its backup, latest
// change first, then removes the backup. The backup is checked whole before
// anything changes: a damaged manifest, a symbolic link anywhere in the
// backup (its folder, the manifest, the kept copies and their folder), or a
// path that now passes through a link is an error and nothing is touched.
// No link is followed while the undo changes the project either, so nothing
// outside the project is read or written. NoUpgradeBackupError when there is
// no backup.
Status restoreUpgradeBackup(const std::filesystem::path& projectDirectory);

}  // namespace velm::project
