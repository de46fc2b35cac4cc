/*
 * Resolves configuration keys across five layers and moves settings between memory and the
 * configuration file. The setters fill the layers under lower-cased keys; key lookups, listings
 * and saves all go through ResolveLocked, which walks the layers in order of precedence.
 * Environment values are not stored but read from the process at each question. Methods ending in
 * Locked expect the caller to hold mutex_, which is not recursive, so a method that holds it calls
 * only those. ReadInConfig needs SetConfigFile or SetSearch beforehand to have anywhere to look.
 */
#include "core/config.hpp"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

#include "core/config_files.hpp"
#include "core/config_formats.hpp"

namespace velm::core::config {
namespace {

std::string Key(const std::string& key) {
  return formats::LowerCase(key);
}

// "config.yaml" gives "yaml"; a name without an extension gives the empty text, which is no
// supported format.
std::string ExtensionOf(const std::filesystem::path& file) {
  const std::string extension = file.extension().string();
  return extension.empty() ? "" : extension.substr(1);
}

// A missing file, a folder or a path that cannot be queried answers false instead of throwing.
bool IsFile(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored);
}

Result<std::string> ReadWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return Fail("open " + file.string() + ": the file cannot be read");
  }
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    return Fail("read " + file.string() + ": the file cannot be read");
  }
  return text;
}

// The pointer leads into the map itself, so it may be used only while the store's lock keeps the
// entry in place.
template <class Map>
const typename Map::mapped_type* Find(const Map& map, const std::string& key) {
  const auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

}  // namespace

void Store::SetDefault(const std::string& key, const std::string& value) {
  const std::lock_guard lock(mutex_);
  defaults_[Key(key)] = value;
}

// The function is kept and asked again at lookup time, so an option can be bound before the
// command line has been parsed.
void Store::BindFlag(const std::string& key, std::function<std::optional<std::string>()> given) {
  const std::lock_guard lock(mutex_);
  flags_[Key(key)] = std::move(given);
}

void Store::Set(const std::string& key, const std::string& value) {
  const std::lock_guard lock(mutex_);
  overrides_[Key(key)] = value;
}

void Store::EnableEnvironment(const std::string& prefix) {
  const std::lock_guard lock(mutex_);
  envPrefix_ = prefix;
}

std::optional<std::string> Store::EnvironmentLocked(const std::string& key) const {
  if (!envPrefix_) {
    return std::nullopt;
  }
  std::string name = *envPrefix_ + "_" + key;
  for (char& c : name) {
    // toupper is undefined for most negative values, which a plain char can hold, hence the cast.
    c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // Set to the empty text still counts: the user chose an empty value.
  const char* value = std::getenv(name.c_str());
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// Stops at the first layer that answers and reports which one it was. With withRunOnlyLayers false
// the option and the environment are passed over: with VELM_TOKEN=a over a file value b, token
// resolves to b. A run-time value comes first in both cases.
std::optional<Store::Resolved> Store::ResolveLocked(const std::string& key, bool withRunOnlyLayers) const {
  if (const auto* value = Find(overrides_, key)) {
    return Resolved{*value, Layer::RunTime};
  }
  if (withRunOnlyLayers) {
    // An option that was not given answers nothing and the walk goes on; an empty function is
    // skipped, since calling it would throw.
    if (const auto* given = Find(flags_, key); given != nullptr && *given) {
      if (std::optional<std::string> value = (*given)()) {
        return Resolved{std::move(*value), Layer::Flag};
      }
    }
    if (std::optional<std::string> value = EnvironmentLocked(key)) {
      return Resolved{std::move(*value), Layer::Environment};
    }
  }
  if (const auto* value = Find(file_, key)) {
    return Resolved{*value, Layer::File};
  }
  if (const auto* value = Find(defaults_, key)) {
    return Resolved{*value, Layer::Default};
  }
  return std::nullopt;
}

std::optional<std::string> Store::Lookup(const std::string& key) const {
  const std::lock_guard lock(mutex_);
  std::optional<Resolved> resolved = ResolveLocked(Key(key), /*withRunOnlyLayers=*/true);
  return resolved ? std::optional<std::string>(std::move(resolved->value)) : std::nullopt;
}

std::string Store::GetString(const std::string& key) const {
  return Lookup(key).value_or("");
}

// The environment cannot be listed by key (VELM_MACHINE_ID could be
// machine-id or machine_id), so keys are the ones some other layer names.
std::vector<std::string> Store::KnownKeysLocked() const {
  // The set merges keys that several layers name and sorts them. A bound option's key is listed
  // even when the option was not given, so callers must expect some keys to resolve to nothing.
  std::set<std::string> keys;
  for (const auto* layer : {&overrides_, &file_, &defaults_}) {
    for (const auto& entry : *layer) {
      keys.insert(entry.first);
    }
  }
  for (const auto& entry : flags_) {
    keys.insert(entry.first);
  }
  return {keys.begin(), keys.end()};
}

std::map<std::string, std::string> Store::AllSettings() const {
  // One lock spans listing and resolving, so no setter can change the layers halfway through.
  const std::lock_guard lock(mutex_);
  std::map<std::string, std::string> settings;
  for (const std::string& key : KnownKeysLocked()) {
    if (std::optional<Resolved> resolved = ResolveLocked(key, /*withRunOnlyLayers=*/true)) {
      settings[key] = std::move(resolved->value);
    }
  }
  return settings;
}

bool Store::ComesFromEnvironmentOrFlag(const std::string& key) const {
  const std::lock_guard lock(mutex_);
  const std::optional<Resolved> resolved = ResolveLocked(Key(key), /*withRunOnlyLayers=*/true);
  // A run-time value hides both layers, so a key that was Set answers false even when its variable
  // exists.
  return resolved && (resolved->layer == Layer::Flag || resolved->layer == Layer::Environment);
}

void Store::SetConfigFile(const std::filesystem::path& file) {
  const std::lock_guard lock(mutex_);
  explicitFile_ = file;
}

void Store::SetSearch(std::vector<std::filesystem::path> folders, const std::string& name) {
  const std::lock_guard lock(mutex_);
  searchFolders_ = std::move(folders);
  searchName_ = name;
}

std::optional<std::filesystem::path> Store::FindConfigFileLocked() const {
  if (explicitFile_) {
    // An explicit file that is missing ends the matter: the search folders are not tried in its
    // place.
    return IsFile(*explicitFile_) ? explicitFile_ : std::nullopt;
  }
  // Folder order first: a file in an earlier folder wins over any format in a later one.
  for (const std::filesystem::path& folder : searchFolders_) {
    for (const std::string& extension : SupportedExtensions()) {
      std::filesystem::path candidate = folder / (searchName_ + "." + extension);
      if (IsFile(candidate)) {
        return candidate;
      }
    }
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> Store::FindConfigFile() const {
  const std::lock_guard lock(mutex_);
  return FindConfigFileLocked();
}

Status Store::ReadInConfig() {
  const std::lock_guard lock(mutex_);
  const std::optional<std::filesystem::path> file = FindConfigFileLocked();
  if (!file) {
    return Fail(explicitFile_ ? "open " + explicitFile_->string() + ": no such file or not a regular file"
                              : "Config File \"" + searchName_ + "\" Not Found");
  }
  Result<std::string> text = ReadWholeFile(*file);
  if (!text) {
    return Fail(text.error());
  }
  Result<std::map<std::string, std::string>> parsed = ParseConfigText(*text, ExtensionOf(*file));
  if (!parsed) {
    // The parser sees only the text, so the path is put in front of its message here.
    return Fail(Error::Wrap(file->string() + ": " + parsed.error().Text(), parsed.error()));
  }
  // Reached only after reading and parsing succeeded, so a failed reload keeps the earlier
  // settings together with the path they came from.
  file_ = std::move(*parsed);
  used_ = file;
  return {};
}

std::optional<std::filesystem::path> Store::ConfigFileUsed() const {
  const std::lock_guard lock(mutex_);
  return used_;
}

Status Store::WriteConfigAs(const std::filesystem::path& file,
                            const std::function<bool(const std::string&)>& runOnly) const {
  std::map<std::string, std::string> settings;
  {
    // The lock covers only the gathering. Serializing and writing work on the copy, so a slow disk
    // holds up no other thread's lookup. runOnly is called under the lock and therefore must not
    // use the store.
    const std::lock_guard lock(mutex_);
    for (const std::string& key : KnownKeysLocked()) {
      // A run-only key whose sole value is an option or a variable resolves to nothing here and is
      // left out of the file.
      if (std::optional<Resolved> resolved = ResolveLocked(key, !runOnly(key))) {
        settings[key] = std::move(resolved->value);
      }
    }
  }
  Result<std::string> text = SerializeConfig(settings, ExtensionOf(file));
  if (!text) {
    return Fail(text.error());
  }
  return files::WriteAtomically(file, *text);
}

void Store::Reset() {
  const std::lock_guard lock(mutex_);
  overrides_.clear();
  flags_.clear();
  // Without a prefix environment lookup is off until EnableEnvironment is called again.
  envPrefix_.reset();
  file_.clear();
  defaults_.clear();
  explicitFile_.reset();
  searchFolders_.clear();
  searchName_.clear();
  used_.reset();
}

}  // namespace velm::core::config
