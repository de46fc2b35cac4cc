#pragma once
// velm's layered configuration. A key's value comes from the first layer that
// has it: a value set at run time, an option given on the command line, the
// VELM_ environment variable, the configuration file, the registered default.
// All values are strings. Every operation is thread-safe.
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace velm::core::config {

// The file formats the store reads, in the order a folder is searched.
const std::vector<std::string>& SupportedExtensions();

class Store {
 public:
  // --- layers -------------------------------------------------------------
  void SetDefault(const std::string& key, const std::string& value);
  // `given` answers the option's value when it was given on the command line.
  // It runs under the store's lock, so it must not use the store itself.
  void BindFlag(const std::string& key, std::function<std::optional<std::string>()> given);
  // The run-time layer: lasts for the invocation, reaches the file only through a save.
  void Set(const std::string& key, const std::string& value);
  // Environment lookup for every key: prefix + "_" + upper-case key, with "-"
  // turned into "_" (token: VELM_TOKEN, machine-id: VELM_MACHINE_ID).
  void EnableEnvironment(const std::string& prefix);

  // --- reading ------------------------------------------------------------
  // Unset (std::nullopt) and empty are different answers.
  [[nodiscard]] std::optional<std::string> Lookup(const std::string& key) const;
  [[nodiscard]] std::string GetString(const std::string& key) const;
  [[nodiscard]] bool IsSet(const std::string& key) const { return Lookup(key).has_value(); }
  // Every key that has a value in any layer, with that value.
  [[nodiscard]] std::map<std::string, std::string> AllSettings() const;
  // Whether `key` gets its value from the environment or an option (those
  // values are the user's for this run only).
  [[nodiscard]] bool ComesFromEnvironmentOrFlag(const std::string& key) const;

  // --- the file -----------------------------------------------------------
  // Use exactly this file; its extension selects the format.
  void SetConfigFile(const std::filesystem::path& file);
  // Search these folders, in order, for `name` with any supported extension.
  void SetSearch(std::vector<std::filesystem::path> folders, const std::string& name);
  // Finds and parses the file; the file layer is replaced only on success.
  Status ReadInConfig();
  // The file ReadInConfig would read now (the explicit file, else the first
  // one the search finds), whether or not it parses.
  [[nodiscard]] std::optional<std::filesystem::path> FindConfigFile() const;
  // The file last read successfully, if any.
  [[nodiscard]] std::optional<std::filesystem::path> ConfigFileUsed() const;
  // Writes every setting, in the format the extension of `file` names (YAML,
  // JSON or TOML), owner-only (0600), through a temporary file renamed over
  // the target. For a key where `runOnly(key)` holds, a value from the
  // environment or an option belongs to this run alone: what lies beneath it
  // (the file, the default) is written instead.
  Status WriteConfigAs(const std::filesystem::path& file,
                       const std::function<bool(const std::string&)>& runOnly) const;

  // Forget every layer (tests).
  void Reset();

 private:
  enum class Layer { RunTime, Flag, Environment, File, Default };
  struct Resolved {
    std::string value;
    Layer layer;
  };
  [[nodiscard]] std::optional<Resolved> ResolveLocked(const std::string& key, bool withRunOnlyLayers) const;
  [[nodiscard]] std::optional<std::string> EnvironmentLocked(const std::string& key) const;
  [[nodiscard]] std::vector<std::string> KnownKeysLocked() const;
  [[nodiscard]] std::optional<std::filesystem::path> FindConfigFileLocked() const;

  mutable std::mutex mutex_;
  std::map<std::string, std::string> overrides_;
  std::map<std::string, std::function<std::optional<std::string>()>> flags_;
  std::optional<std::string> envPrefix_;
  std::map<std::string, std::string> file_;
  std::map<std::string, std::string> defaults_;
  std::optional<std::filesystem::path> explicitFile_;
  std::vector<std::filesystem::path> searchFolders_;
  std::string searchName_;
  std::optional<std::filesystem::path> used_;
};

// Parses a configuration text in the format of `extension` (without the dot)
// into flat string keys (nested tables join their keys with "."; keys lower-cased).
Result<std::map<std::string, std::string>> ParseConfigText(const std::string& text,
                                                           const std::string& extension);
// The settings as the text of a file in the format of `extension`: "yaml",
// "yml", "json" or "toml"; any other is an error.
Result<std::string> SerializeConfig(const std::map<std::string, std::string>& settings,
                                    const std::string& extension);

// --- velm's use of the store -------------------------------------------------

enum class DirKind { Global, System, Local };
struct ConfigDir {
  std::filesystem::path path;
  DirKind kind;
};

// The folders searched for the configuration file, in order: the per-user
// configuration folder, the machine-wide one, the current directory.
std::vector<ConfigDir> GetConfigDirs();

// Loads the configuration for this invocation: `cfgFile` when given, else the
// search; VELM_ variables; no readable file leads to a first save.
void initConfig(const std::string& cfgFile);

// Writes the store's state to the file it was read from, else to config.yaml
// in the first configuration folder. Failures are reported, never thrown.
void SaveConfig();

// The command's working directory for an optional directory argument.
Result<std::filesystem::path> findWorkingDirectory(const std::optional<std::string>& argument);

// The `vorn` and `registry` settings as instance names ("local", "production",
// "staging"), or the address itself when it is none of them.
std::string getVornChannel();
std::string getRegistryChannel();

// Keys of the store.
inline constexpr const char* kVorn = "vorn";
inline constexpr const char* kRegistry = "registry";
inline constexpr const char* kEmail = "email";
inline constexpr const char* kPassword = "password";
inline constexpr const char* kToken = "token";
inline constexpr const char* kChannel = "channel";
inline constexpr const char* kCache = "cache";
inline constexpr const char* kMachineId = "machine-id";

}  // namespace velm::core::config
