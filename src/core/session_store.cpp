#include "core/session_store.hpp"

#include <sys/stat.h>

#include <memory>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "config/files.hpp"
#include "platform/files.hpp"
#include "text/json.hpp"

namespace velm::core {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kStoreMode = 0666;

// A link is not followed: the save replaces the link itself, so reading
// through it would read a file velm does not keep. Nothing: no file, or one
// that cannot be read.
std::optional<std::string> ReadStoreText(const fs::path& file, std::size_t maxBytes) {
  Result<std::string> text = platform::ReadRegularFile(file, maxBytes, platform::Links::Refuse);
  if (!text) {
    return std::nullopt;
  }
  return std::move(*text);
}

// Anything but an object of strings is not a store velm wrote: an empty one.
SessionStore::Entries ParseEntries(const std::optional<std::string>& text) {
  if (!text) {
    return {};
  }
  return text::json::ParseObjectOfStrings(*text).value_or(SessionStore::Entries{});
}

// `text` as a JSON string, invalid UTF-8 replaced.
std::string Quoted(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

// One member of the file text, its markup characters escaped. JSON has no
// "<", ">" or "&" outside strings, so escaping every one in the member
// escapes exactly those inside its strings.
std::string EncodeMember(const std::string& key, const std::string& value) {
  const std::string plain = Quoted(key) + ": " + Quoted(value);
  std::string text;
  text.reserve(plain.size() + plain.size() / 8);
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
  return text;
}

}  // namespace

// The file as one read found it, parsed and encoded, for a later save that
// finds the same text to reuse: a developer who never logs in keeps every
// session, and every command rewrites the store.
struct SessionStore::Snapshot {
  std::optional<std::string> text;
  Entries entries;
  std::map<std::string, std::string> members;  // encoded, by key
};

namespace {

std::shared_ptr<const SessionStore::Snapshot> TakeSnapshot(std::optional<std::string> text) {
  auto snapshot = std::make_shared<SessionStore::Snapshot>();
  snapshot->entries = ParseEntries(text);
  for (const auto& [key, value] : snapshot->entries) {
    snapshot->members.emplace(key, EncodeMember(key, value));
  }
  snapshot->text = std::move(text);
  return snapshot;
}

// The file text: one member per line after one space of indentation, a
// final line break. Members the snapshot holds with the same value keep
// their encoding.
std::string EncodeStoreFile(const SessionStore::Entries& entries, const SessionStore::Snapshot& known) {
  std::string text = "{";
  const char* separator = "\n ";
  for (const auto& [key, value] : entries) {
    text += std::exchange(separator, ",\n ");
    const auto kept = known.entries.find(key);
    if (kept != known.entries.end() && kept->second == value) {
      text += known.members.at(key);
    } else {
      text += EncodeMember(key, value);
    }
  }
  text += entries.empty() ? "}\n" : "\n}\n";
  return text;
}

// A file that is there but is no store velm could have written (too large,
// not a regular file, not an object of strings) holds sessions no one can
// read now; it is kept aside for a person to look at, never written over.
bool IsUnreadableStore(const fs::path& file, const std::optional<std::string>& text) {
  if (text) {
    return !text::json::ParseObjectOfStrings(*text).has_value();
  }
  std::error_code error;
  return fs::symlink_status(file, error).type() != fs::file_type::not_found;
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
    entries_ = ParseEntries(ReadStoreText(file_, maxFileBytes_));
    Apply(changes_, *entries_);
  }
}

void SessionStore::Prefetch() {
  // Read and parsed outside the lock: a save meanwhile does not wait for it.
  std::shared_ptr<const Snapshot> snapshot = TakeSnapshot(ReadStoreText(file_, maxFileBytes_));
  const std::lock_guard lock(mutex_);
  snapshot_ = std::move(snapshot);
}

void SessionStore::Put(const std::string& key, std::string value) {
  const std::lock_guard lock(mutex_);
  if (entries_) {
    (*entries_)[key] = value;
  }
  putHere_.insert(key);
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

std::set<std::string> SessionStore::KeysPutHere() const {
  const std::lock_guard lock(mutex_);
  return putHere_;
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
  std::optional<std::string> text = ReadStoreText(file_, maxFileBytes_);
  if (IsUnreadableStore(file_, text)) {
    if (Result<fs::path> aside = config::files::SetAside(file_); !aside) {
      return Fail(aside.error());
    }
    text.reset();
  }
  if (!snapshot_ || snapshot_->text != text) {
    snapshot_ = TakeSnapshot(std::move(text));
  }
  Entries merged = snapshot_->entries;
  Apply(changes_, merged);
  if (choose) {
    auto [key, value] = choose(merged);
    merged[key] = value;
    putHere_.insert(key);
    changes_[key] = std::move(value);
  }
  if (Status written = platform::ReplaceFile(file_, EncodeStoreFile(merged, *snapshot_), kStoreMode,
                                             platform::Durability::Unsynced);
      !written) {
    return written;
  }
  entries_ = std::move(merged);
  changes_.clear();
  return {};
}

}  // namespace velm::core
