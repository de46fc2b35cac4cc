#include "core/session_store.hpp"

#include <sys/stat.h>

#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "platform/files.hpp"

namespace velm::core {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kStoreMode = 0666;

// A link is not followed: the save replaces the link itself, so reading
// through it would read a file velm does not keep. Anything but an object of
// strings is not a store velm wrote.
SessionStore::Entries ReadEntries(const fs::path& file, std::size_t maxBytes) {
  const Result<std::string> text = platform::ReadRegularFile(file, maxBytes, platform::Links::Refuse);
  if (!text) {
    return {};
  }
  return json::ParseObjectOfStrings(*text).value_or(SessionStore::Entries{});
}

// `text` as a JSON string, invalid UTF-8 replaced.
std::string Quoted(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

// The file text: one member per line after one space of indentation,
// markup characters in strings escaped, a final line break. JSON has no "<",
// ">" or "&" outside strings, so escaping every one in the text escapes
// exactly those inside. Written member by member: the store of a developer
// who never logs in only grows, and every command rewrites it.
std::string EncodeStoreFile(const SessionStore::Entries& entries) {
  std::string plain = "{";
  const char* separator = "\n ";
  for (const auto& [key, value] : entries) {
    plain += std::exchange(separator, ",\n ");
    plain += Quoted(key);
    plain += ": ";
    plain += Quoted(value);
  }
  plain += entries.empty() ? "}" : "\n}";
  std::string text;
  text.reserve(plain.size() + plain.size() / 8 + 1);
  for (const char character : plain) {
    switch (character) {
      case '<':
        text += "\\u003c";
        break;
      case '>':
        text += "\\u003e";
        break;
      case '&':
        text += "\\u0026";
        break;
      default:
        text.push_back(character);
    }
  }
  text.push_back('\n');
  return text;
}

fs::path LockFileOf(const fs::path& file) {
  fs::path lockFile = file;
  lockFile += ".lock";
  return lockFile;
}

template <class Changes>
void Apply(const Changes& changes, SessionStore::Entries& entries) {
  for (const auto& [key, change] : changes) {
    if (change) {
      entries[key] = *change;
    } else {
      entries.erase(key);
    }
  }
}

}  // namespace

SessionStore::SessionStore(std::filesystem::path file, std::size_t maxFileBytes)
    : file_(std::move(file)), maxFileBytes_(maxFileBytes) {}

void SessionStore::LoadLocked() const {
  if (!entries_) {
    entries_ = ReadEntries(file_, maxFileBytes_);
    Apply(changes_, *entries_);
  }
}

void SessionStore::Put(const std::string& key, std::string value) {
  const std::lock_guard lock(mutex_);
  if (entries_) {
    (*entries_)[key] = value;
  }
  changes_[key] = std::move(value);
}

void SessionStore::Delete(const std::string& key) {
  const std::lock_guard lock(mutex_);
  if (entries_) {
    entries_->erase(key);
  }
  changes_[key] = std::nullopt;
}

std::vector<std::string> SessionStore::Keys() const {
  const std::lock_guard lock(mutex_);
  LoadLocked();
  std::vector<std::string> keys;
  keys.reserve(entries_->size());
  for (const auto& [key, value] : *entries_) {
    keys.push_back(key);
  }
  return keys;
}

std::optional<std::string> SessionStore::Get(const std::string& key) const {
  const std::lock_guard lock(mutex_);
  LoadLocked();
  const auto found = entries_->find(key);
  if (found == entries_->end()) {
    return std::nullopt;
  }
  return found->second;
}

Status SessionStore::Save() {
  return PutAndSave(nullptr);
}

Status SessionStore::PutAndSave(const Choice& choose) {
  const std::lock_guard lock(mutex_);
  const Result<platform::ExclusiveLock> fileLock =
      platform::ExclusiveLock::Acquire(LockFileOf(file_), kStoreMode);
  if (!fileLock) {
    return Fail(fileLock.error());
  }
  Entries merged = ReadEntries(file_, maxFileBytes_);
  Apply(changes_, merged);
  if (choose) {
    auto [key, value] = choose(merged);
    merged[key] = value;
    changes_[key] = std::move(value);
  }
  if (Status written =
          platform::ReplaceFile(file_, EncodeStoreFile(merged), kStoreMode, platform::Durability::Unsynced);
      !written) {
    return written;
  }
  entries_ = std::move(merged);
  changes_.clear();
  return {};
}

}  // namespace velm::core
