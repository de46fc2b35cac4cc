#include "analytics/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string_view>

#include <nlohmann/json.hpp>

#include "analytics/identifiers.hpp"
#include "core/json.hpp"
#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

namespace velm::analytics {
namespace {

namespace fs = std::filesystem;
using platform::UniqueFd;

constexpr mode_t kStoreMode = 0666;

// A link is not followed: the save replaces the link itself, so reading
// through it would read a file velm does not keep.
std::map<std::string, std::string> ReadEntries(const fs::path& file, std::size_t maxBytes) {
  const Result<std::string> text = platform::ReadRegularFile(file, maxBytes, platform::Links::Refuse);
  const Result<nlohmann::json> document =
      text ? core::json::ParseBounded(*text, kMaxRecordDepth) : Fail(text.error());
  if (!document || !document->is_object()) {
    return {};
  }
  std::map<std::string, std::string> entries;
  for (const auto& [key, value] : document->items()) {
    if (!value.is_string()) {
      return {};
    }
    entries[key] = value.get<std::string>();
  }
  return entries;
}

// The file text: one space of indentation per level, markup characters in
// strings escaped, a final line break. JSON has no "<", ">" or "&" outside
// strings, so escaping every one in the text escapes exactly those inside.
std::string EncodeStoreFile(const std::map<std::string, std::string>& entries) {
  nlohmann::json document = nlohmann::json::object();
  for (const auto& [key, value] : entries) {
    document[key] = value;
  }
  const std::string plain =
      document.dump(1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
  std::string text;
  text.reserve(plain.size() + 1);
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

// The lock on "<file>.lock" that every save holds.
Result<platform::ExclusiveLock> LockBeside(const fs::path& file) {
  fs::path lockFile = file;
  lockFile += ".lock";
  return platform::ExclusiveLock::Acquire(lockFile, kStoreMode);
}

// Removed on every path except a successful rename.
class TemporaryFile {
 public:
  explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!renamed_) {
      ::unlink(path_.c_str());
    }
  }
  [[nodiscard]] const fs::path& Path() const { return path_; }
  void MarkRenamed() { renamed_ = true; }

 private:
  fs::path path_;
  bool renamed_ = false;
};

Status WriteAll(int fd, std::string_view text, const fs::path& file) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0) {
      return Fail(Error::FromErrno("write " + file.string(), errno));
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Makes the rename itself durable; a folder that cannot be synced is no
// reason to call a written file a failure.
void SyncFolder(const fs::path& folder) {
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Valid()) {
    ::fsync(fd.Get());
  }
}

Status ReplaceFile(const fs::path& target, std::string_view text) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // Unique per process and call, and hidden from a listing of the folder.
  TemporaryFile temporary(folder / ("." + target.filename().string() + "." + getEventID() + ".tmp"));
  UniqueFd fd(
      ::open(temporary.Path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kStoreMode));
  if (!fd.Valid()) {
    return Fail(Error::FromErrno("open " + temporary.Path().string(), errno));
  }
  if (Status written = WriteAll(fd.Get(), text, temporary.Path()); !written) {
    return written;
  }
  if (::fsync(fd.Get()) != 0 || ::close(fd.Release()) != 0) {
    return Fail(Error::FromErrno("write " + temporary.Path().string(), errno));
  }
  if (::rename(temporary.Path().c_str(), target.c_str()) != 0) {
    return Fail(Error::FromErrno("rename " + temporary.Path().string() + " " + target.string(), errno));
  }
  temporary.MarkRenamed();
  SyncFolder(folder);
  return {};
}

}  // namespace

SessionStore::SessionStore(std::filesystem::path file, std::size_t maxFileBytes)
    : file_(std::move(file)), maxFileBytes_(maxFileBytes), entries_(ReadEntries(file_, maxFileBytes_)) {}

void SessionStore::Put(const std::string& key, std::string value) {
  std::unique_lock lock(mutex_);
  entries_[key] = value;
  changes_[key] = std::move(value);
}

void SessionStore::Delete(const std::string& key) {
  std::unique_lock lock(mutex_);
  entries_.erase(key);
  changes_[key] = std::nullopt;
}

std::vector<std::string> SessionStore::Keys() const {
  std::shared_lock lock(mutex_);
  std::vector<std::string> keys;
  keys.reserve(entries_.size());
  for (const auto& [key, value] : entries_) {
    keys.push_back(key);
  }
  return keys;
}

std::optional<std::string> SessionStore::Get(const std::string& key) const {
  std::shared_lock lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) {
    return std::nullopt;
  }
  return found->second;
}

Status SessionStore::Save() {
  // Exclusive: the merge below also renews what this store holds.
  std::unique_lock lock(mutex_);
  const Result<platform::ExclusiveLock> fileLock = LockBeside(file_);
  if (!fileLock) {
    return Fail(fileLock.error());
  }
  Entries merged = ReadEntries(file_, maxFileBytes_);
  for (const auto& [key, change] : changes_) {
    if (change) {
      merged[key] = *change;
    } else {
      merged.erase(key);
    }
  }
  if (Status written = ReplaceFile(file_, EncodeStoreFile(merged)); !written) {
    return written;
  }
  entries_ = std::move(merged);
  changes_.clear();
  return {};
}

std::string SessionKey(std::uint64_t sessionID) {
  return "session:" + std::to_string(sessionID);
}

void StoreSession(SessionStore& store, const CommandSession& session) {
  store.Put(SessionKey(session.SessionID()), session.CompactJson());
}

}  // namespace velm::analytics
