// How velm uses its store: where the file lives, when it is written, and the
// names of the service instances the settings point at.
#include <fmt/format.h>

#include <mutex>
#include <optional>

#include "core/app.hpp"
#include "core/config.hpp"
#include "core/config_files.hpp"
#include "core/frame.hpp"
#include "core/logger.hpp"
#include "core/settings.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace velm::core::config {
namespace {

constexpr const char* kBaseName = "config";
constexpr const char* kWrittenName = "config.yaml";
constexpr const char* kWriteFailure = "Error writing initial config.";

// Where the next save goes, and which existing files it must not destroy.
struct SavePlan {
  std::filesystem::path target;
  std::vector<std::filesystem::path> toSetAside;
};

// Saves run one at a time: the login and the first machine identifier may
// save from different threads, and each save moves and replaces files.
struct SaveHistory {
  std::mutex mutex;
  // A file this process wrote is its own to replace, never set aside again.
  std::optional<std::filesystem::path> written;
};

SaveHistory& History() {
  static SaveHistory history;
  return history;
}

struct SetAsideFile {
  std::filesystem::path from;
  std::filesystem::path to;
};

bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ignored;
  return std::filesystem::equivalent(a, b, ignored);
}

std::filesystem::path FolderOf(const std::filesystem::path& file) {
  std::error_code ignored;
  return std::filesystem::absolute(file, ignored).parent_path();
}

bool IsFile(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored);
}

// A login never writes a password; one the user gave for this run only must
// not end up stored in the clear.
bool BelongsToThisRunOnly(const std::string& key) {
  return key == kPassword;
}

Result<SavePlan> PlanSave(Store& store, const std::optional<std::filesystem::path>& writtenEarlier) {
  if (store.ReadInConfig()) {
    return SavePlan{*store.ConfigFileUsed(), {}};
  }
  const std::vector<ConfigDir> folders = GetConfigDirs();
  if (folders.empty()) {
    return Fail("could not find any config directory options");
  }
  SavePlan plan{folders.front().path / kWrittenName, {}};
  // A file in the target's folder that could not be read would either be
  // overwritten or, found first by the next search, hide the new file.
  const std::optional<std::filesystem::path> found = store.FindConfigFile();
  if (found && SameFile(FolderOf(*found), plan.target.parent_path())) {
    plan.toSetAside.push_back(*found);
  }
  const bool targetListed = !plan.toSetAside.empty() && SameFile(plan.toSetAside.front(), plan.target);
  const bool targetOurs = writtenEarlier && SameFile(*writtenEarlier, plan.target);
  if (IsFile(plan.target) && !targetListed && !targetOurs) {
    plan.toSetAside.push_back(plan.target);
  }
  return plan;
}

Result<std::vector<SetAsideFile>> SetAsideAll(const std::vector<std::filesystem::path>& files) {
  std::vector<SetAsideFile> moved;
  for (const std::filesystem::path& file : files) {
    Result<std::filesystem::path> aside = files::SetAside(file);
    if (!aside) {
      return Fail(aside.error());
    }
    moved.push_back({file, *aside});
  }
  return moved;
}

void ReportSetAside(const std::vector<SetAsideFile>& moved, bool rewritten) {
  for (const SetAsideFile& file : moved) {
    Logger::Println(fmt::format("Your configuration file {} could not be read; it was moved to {}{}",
                                file.from.string(), file.to.string(),
                                rewritten ? " and a new one was written." : "."));
  }
}

std::filesystem::path Clean(const std::filesystem::path& path) {
  std::filesystem::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) {
    normal = normal.parent_path();  // "/a/b/" -> "/a/b"
  }
  return normal;
}

}  // namespace

std::vector<ConfigDir> GetConfigDirs() {
  std::vector<ConfigDir> folders;
  if (std::optional<std::filesystem::path> user = platform::UserConfigDir()) {
    folders.push_back({*user, DirKind::Global});
  }
  if (std::optional<std::filesystem::path> system = platform::SystemConfigDir()) {
    folders.push_back({*system, DirKind::System});
  }
  std::error_code failed;
  if (std::filesystem::path current = std::filesystem::current_path(failed); !failed) {
    folders.push_back({current, DirKind::Local});
  }
  return folders;
}

void initConfig(const std::string& cfgFile) {
  Store& store = App::Current().Config();
  if (!cfgFile.empty()) {
    store.SetConfigFile(cfgFile);
  } else {
    std::vector<std::filesystem::path> folders;
    for (const ConfigDir& folder : GetConfigDirs()) {
      folders.push_back(folder.path);
    }
    store.SetSearch(std::move(folders), kBaseName);
  }
  store.EnableEnvironment("VELM");
  if (!store.ReadInConfig()) {
    SaveConfig();
  }
}

namespace {

// The file a save would write, in a folder that exists, and what it must set
// aside first.
Result<SavePlan> PlanFolderAndSave(Store& store, const std::optional<std::filesystem::path>& writtenEarlier) {
  Result<SavePlan> plan = PlanSave(store, writtenEarlier);
  if (plan) {
    if (const Status made = files::CreatePrivateFolders(plan->target.parent_path()); !made) {
      return Fail(made.error());
    }
  }
  return plan;
}

}  // namespace

void SaveConfig() {
  Store& store = App::Current().Config();
  SaveHistory& history = History();
  const std::lock_guard lock(history.mutex);
  Result<SavePlan> plan = PlanFolderAndSave(store, history.written);
  if (!plan) {
    PrintUnrecoverableErrAndSendToSentry(plan.error());
    return;
  }
  // Another velm may save at the same moment. Under the lock beside the file
  // the plan is made again, so the file is read as the last writer left it
  // and the values it set are kept.
  std::filesystem::path lockFile = plan->target;
  lockFile += ".lock";
  const Result<platform::UniqueFd> held = platform::LockExclusively(lockFile);
  if (!held) {
    Logger::Println(kWriteFailure, held.error());
    return;
  }
  plan = PlanFolderAndSave(store, history.written);
  if (!plan) {
    PrintUnrecoverableErrAndSendToSentry(plan.error());
    return;
  }
  // Without moving them first, writing would destroy the user's files.
  const Result<std::vector<SetAsideFile>> moved = SetAsideAll(plan->toSetAside);
  if (!moved) {
    Logger::Println(kWriteFailure, moved.error());
    return;
  }
  const Status written = store.WriteConfigAs(plan->target, BelongsToThisRunOnly);
  if (written) {
    history.written = plan->target;
  } else {
    Logger::Println(kWriteFailure, written.error());
  }
  ReportSetAside(*moved, written.has_value());
}

Result<std::filesystem::path> findWorkingDirectory(const std::optional<std::string>& argument) {
  std::error_code failed;
  const std::filesystem::path current = std::filesystem::current_path(failed);
  if (failed) {
    return Fail("getwd: " + failed.message());
  }
  if (!argument) {
    return current;
  }
  return Clean(current / *argument);  // an absolute argument replaces `current`
}

std::string getVornChannel() {
  const std::string vorn = App::Current().Config().GetString(kVorn);
  if (vorn == settings::LocalVorn()) {
    return "local";
  }
  if (vorn == settings::ProductionVorn()) {
    return "production";
  }
  return vorn;
}

std::string getRegistryChannel() {
  const std::string registry = App::Current().Config().GetString(kRegistry);
  if (registry == settings::ProductionRegistry()) {
    return "production";
  }
  if (registry == settings::StagingRegistry()) {
    return "staging";
  }
  return registry;
}

}  // namespace velm::core::config
