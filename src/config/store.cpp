/*
 * Resolves each setting through five layers and loads the file that forms one of them. Public
 * methods take the mutex and fold the key to lower case, then leave the work to the methods ending
 * in Locked, which expect both to be done. ReadInConfig walks the candidate paths, and
 * ReadConfigFile opens, checks, reads and parses one of them; the result replaces the file layer
 * as a whole. Values are resolved anew on each lookup, so a change to a layer or to the
 * environment shows at once.
 */
#include "config/store.hpp"

#include <cctype>
#include <cstdlib>
#include <set>

#include "config/formats.hpp"
#include "platform/files.hpp"

namespace velm::config {
namespace {

std::string Key(const std::string& key) {
  return formats::LowerCase(key);
}

std::string ExtensionOf(const std::filesystem::path& file) {
  // extension() includes the dot, so "velm.ini" gives "ini". A name such as ".env" has no
  // extension and gives the empty text.
  const std::string extension = file.extension().string();
  return extension.empty() ? "" : extension.substr(1);
}

bool IsFile(const std::filesystem::path& path) {
  // With an error code, a path that cannot be examined counts as no file instead of throwing.
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored);
}

template <class Map>
const typename Map::mapped_type* Find(const Map& map, const std::string& key) {
  // The pointer leads into the map, so it is good only while the lock is held and the entry stays.
  const auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

}  // namespace

void Store::SetDefault(const std::string& key, const std::string& value) {
  const std::lock_guard lock(mutex_);
  defaults_[Key(key)] = value;
}

void Store::BindFlag(const std::string& key, std::function<std::optional<std::string>()> given) {
  const std::lock_guard lock(mutex_);
  // Only stored here; it is called anew each time a lookup gets as far as the flag layer.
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
  // The prefix goes through the loop too, so it may be given in lower case.
  std::string name = *envPrefix_ + "_" + key;
  for (char& c : name) {
    c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // Empty counts as unset, as layered configurations conventionally read it:
  // "VELM_CHANNEL=" must not blank out the file and the default.
  const char* value = std::getenv(name.c_str());
  return value == nullptr || *value == '\0' ? std::nullopt : std::optional<std::string>(value);
}

// The order of these checks is the precedence. An empty value from any layer but the environment
// still counts and ends the search, so Set(key, "") hides the file's value.
std::optional<Store::Resolved> Store::ResolveLocked(const std::string& key) const {
  if (const auto* value = Find(overrides_, key)) {
    return Resolved{*value, Layer::RunTime};
  }
  // An option that was not given answers nullopt and falls through to the next layer; an empty
  // function is skipped, since calling it would throw.
  if (const auto* given = Find(flags_, key); given != nullptr && *given) {
    if (std::optional<std::string> value = (*given)()) {
      return Resolved{std::move(*value), Layer::Flag};
    }
  }
  if (std::optional<std::string> value = EnvironmentLocked(key)) {
    return Resolved{std::move(*value), Layer::Environment};
  }
  if (const auto* value = read_ ? Find(read_->settings, key) : nullptr) {
    return Resolved{*value, Layer::File};
  }
  if (const auto* value = Find(defaults_, key)) {
    return Resolved{*value, Layer::Default};
  }
  return std::nullopt;
}

std::optional<std::string> Store::Lookup(const std::string& key) const {
  const std::lock_guard lock(mutex_);
  std::optional<Resolved> resolved = ResolveLocked(Key(key));
  return resolved ? std::optional<std::string>(std::move(resolved->value)) : std::nullopt;
}

std::string Store::GetString(const std::string& key) const {
  // Unset and empty look alike here; Lookup tells them apart.
  return Lookup(key).value_or("");
}

// The environment cannot be listed by key (VELM_MACHINE_ID could be
// machine-id or machine_id), so keys are the ones some other layer names.
std::vector<std::string> Store::KnownKeysLocked() const {
  // The set drops keys named by several layers and leaves the result sorted.
  std::set<std::string> keys;
  for (const auto* layer : {&overrides_, &defaults_}) {
    for (const auto& entry : *layer) {
      keys.insert(entry.first);
    }
  }
  if (read_) {
    for (const auto& entry : read_->settings) {
      keys.insert(entry.first);
    }
  }
  for (const auto& entry : flags_) {
    keys.insert(entry.first);
  }
  return {keys.begin(), keys.end()};
}

std::map<std::string, std::string> Store::AllSettings() const {
  const std::lock_guard lock(mutex_);
  std::map<std::string, std::string> settings;
  // One lock covers the whole walk, so the result is a single consistent state. It has to use
  // ResolveLocked: Lookup would lock the mutex again, and std::mutex is not recursive.
  for (const std::string& key : KnownKeysLocked()) {
    // A bound option that was not given names a key that may have no value; such keys are left
    // out.
    if (std::optional<Resolved> resolved = ResolveLocked(key)) {
      settings[key] = std::move(resolved->value);
    }
  }
  return settings;
}

bool Store::ComesFromEnvironmentOrFlag(const std::string& key) const {
  const std::lock_guard lock(mutex_);
  const std::optional<Resolved> resolved = ResolveLocked(Key(key));
  // Only the winning layer counts: with the variable set but a run-time value above it, the answer
  // is false.
  return resolved && (resolved->layer == Layer::Flag || resolved->layer == Layer::Environment);
}

void Store::SetConfigFile(const std::filesystem::path& file) {
  // Nothing is read yet; the path takes effect at the next ReadInConfig and then replaces the
  // search.
  const std::lock_guard lock(mutex_);
  explicitFile_ = file;
}

void Store::SetSearch(std::vector<std::filesystem::path> folders, const std::string& name) {
  const std::lock_guard lock(mutex_);
  searchFolders_ = std::move(folders);
  searchName_ = name;
}

// The explicit file, else every file the search could read, in order: a
// file in an earlier folder wins over any format in a later one.
std::vector<std::filesystem::path> Store::CandidatesLocked() const {
  if (explicitFile_) {
    return {*explicitFile_};
  }
  std::vector<std::filesystem::path> candidates;
  for (const std::filesystem::path& folder : searchFolders_) {
    for (const std::string& extension : SupportedExtensions()) {
      candidates.push_back(folder / (searchName_ + "." + extension));
    }
  }
  return candidates;
}

Status Store::ReadInConfig() {
  const std::lock_guard lock(mutex_);
  // Both reports describe the latest read only, while read_ stays until another file has been read
  // in full.
  untrusted_.clear();
  unreadable_.reset();
  for (const std::filesystem::path& candidate : CandidatesLocked()) {
    if (!IsFile(candidate)) {
      continue;  // a folder or a FIFO by that name is no configuration
    }
    Result<ConfigFile> file = ReadConfigFile(candidate);
    if (file) {
      read_ = std::move(*file);
      return {};
    }
    // A file others can write is noted and the search goes on, so a later folder can still supply
    // the settings.
    if (file.error().Is(platform::WritableByOthersError)) {
      untrusted_.push_back({candidate, file.error()});
    } else if (!file.error().Is(platform::NotRegularFileError)) {
      // Any other failure, such as a syntax error, ends the search, so a broken file is reported
      // and not silently replaced by a later candidate.
      unreadable_ = UnusableFile{candidate, file.error()};
      return Fail(Error::Wrap(candidate.string() + ": " + file.error().Text(), file.error()));
    }
  }
  // Also reached when the explicit file was passed over; Untrusted() then holds the reason.
  return Fail(explicitFile_ ? "open " + explicitFile_->string() + ": no such file or not a usable file"
                            : "Config File \"" + searchName_ + "\" Not Found");
}

std::optional<std::filesystem::path> Store::ConfigFileUsed() const {
  const std::lock_guard lock(mutex_);
  return read_ ? std::optional(read_->path) : std::nullopt;
}

std::optional<ConfigFile> Store::FileRead() const {
  const std::lock_guard lock(mutex_);
  return read_;
}

std::vector<UnusableFile> Store::Untrusted() const {
  const std::lock_guard lock(mutex_);
  return untrusted_;
}

std::optional<UnusableFile> Store::Unreadable() const {
  const std::lock_guard lock(mutex_);
  return unreadable_;
}

void Store::Reset() {
  const std::lock_guard lock(mutex_);
  overrides_.clear();
  flags_.clear();
  envPrefix_.reset();
  defaults_.clear();
  explicitFile_.reset();
  searchFolders_.clear();
  searchName_.clear();
  read_.reset();
  untrusted_.clear();
  unreadable_.reset();
}

Result<ConfigFile> ReadConfigFile(const std::filesystem::path& file) {
  Result<platform::RegularFile> opened = platform::RegularFile::Open(file);
  if (!opened) {
    return Fail(opened.error());
  }
  // Comes before the read, so the text of a refused file is never parsed. The check and the read
  // use the same opened object.
  if (Status trusted = opened->CheckNoOtherUserCanWrite(); !trusted) {
    return Fail(trusted.error());
  }
  Result<std::string> text = opened->ReadAll(kMaxConfigBytes);
  if (!text) {
    return Fail(text.error());
  }
  Result<std::map<std::string, std::string>> settings = ParseConfigText(*text, ExtensionOf(file));
  if (!settings) {
    return Fail(settings.error());
  }
  return ConfigFile{file, std::move(*text), std::move(*settings)};
}

}  // namespace velm::config
