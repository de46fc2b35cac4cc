#pragma once
// velm's layered configuration and the file formats it reads and writes. A key's value comes from the first
// layer that has it: a value set at run time, an option given on the command line, the VELM_ environment
// variable, the configuration file, the registered default. All values are strings. Every operation is
// thread-safe.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace velm::config {

// The file formats the store reads, in the order a folder is searched.
const std::vector<std::string>& SupportedExtensions();

// Larger than any configuration a person writes: a larger file is broken.
inline constexpr std::size_t kMaxConfigBytes = 1U << 20U;

// A configuration file as read: where it is, its text, its settings.
struct ConfigFile {
  std::filesystem::path path;
  std::string text;
  std::map<std::string, std::string> settings;
};

// A file a read passed over or could not use, and why.
struct UnusableFile {
  std::filesystem::path path;
  Error why;
};

// `file` whole, parsed in the format its extension names. Refused: anything
// but a regular file of at most kMaxConfigBytes; a file that another user
// could have written (platform::WritableByOthersError), whose values could
// send velm's requests, and the login token, anywhere.
Result<ConfigFile> ReadConfigFile(const std::filesystem::path& file);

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
  // turned into "_" (token: VELM_TOKEN, machine-id: VELM_MACHINE_ID). A
  // variable set to the empty text counts as unset.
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
  // Finds and reads the file (ReadConfigFile); the file layer is replaced
  // only on success. The search passes over what is no regular file and
  // files another user could have written; the first other file decides.
  Status ReadInConfig();
  // The file last read successfully, if any.
  [[nodiscard]] std::optional<std::filesystem::path> ConfigFileUsed() const;
  [[nodiscard]] std::optional<ConfigFile> FileRead() const;
  // From the last read: the files passed over as written by another user,
  // and the file that was found but could not be read.
  [[nodiscard]] std::vector<UnusableFile> Untrusted() const;
  [[nodiscard]] std::optional<UnusableFile> Unreadable() const;

  // Forget every layer (tests).
  void Reset();

 private:
  enum class Layer { RunTime, Flag, Environment, File, Default };
  struct Resolved {
    std::string value;
    Layer layer;
  };
  [[nodiscard]] std::optional<Resolved> ResolveLocked(const std::string& key) const;
  [[nodiscard]] std::optional<std::string> EnvironmentLocked(const std::string& key) const;
  [[nodiscard]] std::vector<std::string> KnownKeysLocked() const;
  [[nodiscard]] std::vector<std::filesystem::path> CandidatesLocked() const;

  mutable std::mutex mutex_;
  std::map<std::string, std::string> overrides_;
  std::map<std::string, std::function<std::optional<std::string>()>> flags_;
  std::optional<std::string> envPrefix_;
  std::map<std::string, std::string> defaults_;
  std::optional<std::filesystem::path> explicitFile_;
  std::vector<std::filesystem::path> searchFolders_;
  std::string searchName_;
  std::optional<ConfigFile> read_;
  std::vector<UnusableFile> untrusted_;
  std::optional<UnusableFile> unreadable_;
};

// Parses a configuration text in the format of `extension` (without the dot)
// into flat string keys (nested tables join their keys with "."; keys lower-cased).
Result<std::map<std::string, std::string>> ParseConfigText(const std::string& text,
                                                           const std::string& extension);
// `text`, a file in the format of `extension` (empty for a new file), with
// each of `changes` set: top-level keys, matched whatever their case, whose
// values are written as text. Every other key keeps its place, nesting and
// type; the line-based formats keep every other line as it was.
Result<std::string> UpdateConfigText(const std::string& text, const std::string& extension,
                                     const std::map<std::string, std::string>& changes);

// Keys of the store: velm's own settings.
inline constexpr const char* kVorn = "vorn";
inline constexpr const char* kRegistry = "registry";
inline constexpr const char* kEmail = "email";
inline constexpr const char* kPassword = "password";
inline constexpr const char* kToken = "token";
inline constexpr const char* kChannel = "channel";
inline constexpr const char* kCache = "cache";
inline constexpr const char* kMachineId = "machine-id";

}  // namespace velm::config
