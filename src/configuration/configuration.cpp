// How velm uses its store: where the file lives, when it is written, and the
// names of the service instances the settings point at.
#include "configuration/configuration.hpp"

#include <fmt/format.h>

#include <array>
#include <initializer_list>
#include <optional>

#include "config/files.hpp"
#include "config/folders.hpp"
#include "config/store.hpp"
#include "core/app.hpp"
#include "core/logger.hpp"
#include "core/run_guard.hpp"
#include "core/settings.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "text/printable.hpp"

namespace velm::configuration {
namespace {

constexpr const char* kBaseName = "config";
constexpr const char* kWrittenName = "config.yaml";
// In the first configuration folder; every save holds it, whichever file it writes.
constexpr const char* kLockName = "config.lock";
constexpr mode_t kLockMode = 0600;
constexpr const char* kWriteFailure = "Error writing initial config.";

// The keys a save writes: velm's own. Never the password: a login does not
// store one, and one the user keeps in the file stays there untouched.
constexpr std::array kSavedKeys = {config::kVorn,    config::kRegistry, config::kEmail,    config::kToken,
                                   config::kChannel, config::kCache,    config::kMachineId};

// The cause of a save that failed for want of its folder, which the callers
// that go on report as unrecoverable.
const Error NoConfigFolderError("no configuration folder");

// Where the save goes, what that file holds now, and the files it moves.
struct SavePlan {
  std::filesystem::path target{};
  std::string text{};  // empty for a new file
  std::map<std::string, std::string> settings{};
  std::vector<std::filesystem::path> toSetAside{};
  std::optional<config::UnusableFile> ignored{};  // a broken file elsewhere, which stays
};

struct SetAsideFile {
  std::filesystem::path from;
  std::filesystem::path to;
};

bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ignored;
  return std::filesystem::equivalent(a, b, ignored);
}

bool Exists(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

std::filesystem::path FolderOf(const std::filesystem::path& file) {
  std::error_code ignored;
  return std::filesystem::absolute(file, ignored).parent_path();
}

std::string ExtensionOf(const std::filesystem::path& file) {
  const std::string extension = file.extension().string();
  return extension.empty() ? "" : extension.substr(1);
}

Error FolderProblem(const Error& error) {
  return Error::Wrap(error.Text(), NoConfigFolderError);
}

// Runs under the save lock, after the file is read again: a file is judged
// broken only here, so a valid one that another velm has just written is
// never taken for broken.
Result<SavePlan> PlanSave(config::Store& store, const std::filesystem::path& firstFolder) {
  if (store.ReadInConfig()) {
    config::ConfigFile read = *store.FileRead();
    return SavePlan{.target = read.path, .text = std::move(read.text), .settings = std::move(read.settings)};
  }
  SavePlan plan{.target = firstFolder / kWrittenName};
  // A broken file in the folder written to would, found first by the next
  // search, hide the new file; one elsewhere is left alone.
  if (std::optional<config::UnusableFile> broken = store.Unreadable()) {
    if (SameFile(FolderOf(broken->path), firstFolder)) {
      plan.toSetAside.push_back(broken->path);
    } else {
      plan.ignored = std::move(broken);
    }
  }
  const bool targetMoves = !plan.toSetAside.empty() && SameFile(plan.toSetAside.front(), plan.target);
  if (targetMoves || !Exists(plan.target)) {
    return plan;
  }
  // The search found another file first, or --config named another one.
  Result<config::ConfigFile> current = config::ReadConfigFile(plan.target);
  if (current) {
    plan.text = std::move(current->text);
    plan.settings = std::move(current->settings);
  } else if (current.error().Is(platform::WritableByOthersError) ||
             current.error().Is(platform::NotRegularFileError)) {
    return Fail(Error::Wrap(plan.target.string() + ": " + current.error().Text(), current.error()));
  } else {
    plan.toSetAside.push_back(plan.target);
  }
  return plan;
}

// velm's settings whose value differs from what the file holds.
std::map<std::string, std::string> ChangedSettings(const config::Store& store,
                                                   const std::map<std::string, std::string>& inFile) {
  std::map<std::string, std::string> changes;
  for (const char* key : kSavedKeys) {
    const std::optional<std::string> value = store.Lookup(key);
    const auto held = inFile.find(key);
    if (value && (held == inFile.end() || held->second != *value)) {
      changes[key] = *value;
    }
  }
  return changes;
}

Result<std::vector<SetAsideFile>> SetAsideAll(const std::vector<std::filesystem::path>& files) {
  std::vector<SetAsideFile> moved;
  for (const std::filesystem::path& file : files) {
    Result<std::filesystem::path> aside = config::files::SetAside(file);
    if (!aside) {
      return Fail(aside.error());
    }
    moved.push_back({file, *aside});
  }
  return moved;
}

void PrintNotices(const SavePlan& plan, const std::vector<SetAsideFile>& moved, bool written) {
  for (const SetAsideFile& file : moved) {
    core::Logger::Println(text::Printable(
        fmt::format("Your configuration file {} could not be read; it was moved to {}{}", file.from.string(),
                    file.to.string(), written ? " and a new one was written." : ".")));
  }
  if (plan.ignored) {
    core::Logger::Println(text::Printable(fmt::format(
        "Ignoring the configuration file {}: {}.", plan.ignored->path.string(), plan.ignored->why.Text())));
  }
}

Status WriteUnderLock(config::Store& store, const std::filesystem::path& firstFolder) {
  Result<SavePlan> plan = PlanSave(store, firstFolder);
  if (!plan) {
    return Fail(plan.error());
  }
  // The machine id is made once per machine: when two first runs each made
  // one, the one saved first stays, and this run takes it over.
  if (const auto saved = plan->settings.find(config::kMachineId);
      saved != plan->settings.end() && !saved->second.empty()) {
    store.Set(config::kMachineId, saved->second);
  }
  const std::map<std::string, std::string> changes = ChangedSettings(store, plan->settings);
  if (changes.empty() && plan->toSetAside.empty() && Exists(plan->target)) {
    return {};  // the file holds velm's settings already
  }
  Result<std::string> text = config::UpdateConfigText(plan->text, ExtensionOf(plan->target), changes);
  if (!text) {
    return Fail(Error::Wrap(plan->target.string() + ": " + text.error().Text(), text.error()));
  }
  if (Status made = config::files::CreatePrivateFolders(FolderOf(plan->target)); !made) {
    return Fail(FolderProblem(made.error()));
  }
  // Moved first: writing would otherwise destroy the user's files.
  Result<std::vector<SetAsideFile>> moved = SetAsideAll(plan->toSetAside);
  if (!moved) {
    return Fail(moved.error());
  }
  const Status written = config::files::WriteAtomically(plan->target, *text);
  PrintNotices(*plan, *moved, written.has_value());
  if (!written) {
    return Fail(written.error());
  }
  if (changes.contains(config::kToken) && !SameFile(FolderOf(plan->target), firstFolder)) {
    core::Logger::Println(
        text::Printable(fmt::format("Your login token was saved in {}, outside your user configuration "
                                    "folder: keep that file out of version control.",
                                    plan->target.string())));
  }
  return {};
}

void ReportFailedSave(const Error& error) {
  if (error.Is(NoConfigFolderError)) {
    core::PrintUnrecoverableErrAndSendToSentry(error);
  } else {
    core::Logger::Println(kWriteFailure, text::Printable(error.Text()));
  }
}

// One line for each file passed over; whether there was any.
bool WarnAboutUntrusted(const config::Store& store) {
  const std::vector<config::UnusableFile> untrusted = store.Untrusted();
  for (const config::UnusableFile& file : untrusted) {
    core::Logger::Println(text::Printable(
        fmt::format("Ignoring the configuration file {}: {}.", file.path.string(), file.why.Text())));
  }
  return !untrusted.empty();
}

struct Instance {
  std::string address;
  const char* name;
};

// The name of the instance the setting `key` points at, else its address.
std::string InstanceName(const char* key, std::initializer_list<Instance> instances) {
  const std::string address = core::App::Current().Config().GetString(key);
  for (const Instance& instance : instances) {
    if (address == instance.address) {
      return instance.name;
    }
  }
  return address;
}

}  // namespace

void initConfig(const std::string& cfgFile) {
  config::Store& store = core::App::Current().Config();
  if (!cfgFile.empty()) {
    store.SetConfigFile(cfgFile);
  } else {
    std::vector<std::filesystem::path> folders;
    for (const config::ConfigDir& folder : config::GetConfigDirs()) {
      folders.push_back(folder.path);
    }
    store.SetSearch(std::move(folders), kBaseName);
  }
  store.EnableEnvironment("VELM");
  const Status read = store.ReadInConfig();
  const bool warned = WarnAboutUntrusted(store);
  if (read) {
    return;
  }
  // A file passed over cannot be replaced either; its warning said why.
  if (Status saved = SaveConfig(); !saved && !(warned && saved.error().Is(platform::WritableByOthersError))) {
    ReportFailedSave(saved.error());
  }
}

Status SaveConfig() {
  const std::vector<config::ConfigDir> folders = config::GetConfigDirs();
  if (folders.empty()) {
    return Fail(Error::Wrap("could not find any config directory options", NoConfigFolderError));
  }
  const std::filesystem::path& firstFolder = folders.front().path;
  if (Status made = config::files::CreatePrivateFolders(firstFolder); !made) {
    return Fail(FolderProblem(made.error()));
  }
  // Another user who can write there could swap the files velm reads.
  if (Status trusted = platform::CheckNoOtherUserCanWrite(firstFolder); !trusted) {
    return Fail(Error::Wrap(firstFolder.string() + ": " + trusted.error().Text(), trusted.error()));
  }
  Result<platform::ExclusiveLock> lock = platform::ExclusiveLock::Acquire(firstFolder / kLockName, kLockMode);
  if (!lock) {
    return Fail(lock.error());
  }
  return WriteUnderLock(core::App::Current().Config(), firstFolder);
}

void SaveConfigOrReport() {
  if (Status saved = SaveConfig(); !saved) {
    ReportFailedSave(saved.error());
  }
}

std::string getVornChannel() {
  return InstanceName(config::kVorn, {{core::settings::LocalVorn(), "local"},
                                      {core::settings::ProductionVorn(), "production"}});
}

std::string getRegistryChannel() {
  return InstanceName(config::kRegistry, {{core::settings::ProductionRegistry(), "production"},
                                          {core::settings::StagingRegistry(), "staging"}});
}

}  // namespace velm::configuration
