/*
 * Keeps JSON values with an expiry time in a map under one mutex, and moves the whole map to and
 * from a file. A run loads with readPersistedCache, reads and sets entries, and ends with
 * persistCache. The changed_ flag links these steps: loading clears it, setting or removing an
 * entry raises it, and saving writes only when it is raised.
 */
#include "core/timed_cache.hpp"

#include <sys/stat.h>

#include <utility>

#include "config/folders.hpp"
#include "config/store.hpp"
#include "platform/files.hpp"
#include "text/json.hpp"

namespace velm::core {
namespace {

using Json = nlohmann::json;
constexpr mode_t kFileMode = 0644;
// Far more than the few lookups velm keeps; anything larger is not its cache.
constexpr std::size_t kMaxCacheBytes = 1U << 20U;

// Whatever lies at `file` (a folder, a FIFO, a huge or deeply nested file)
// is at worst an error here, never a hang or a crash.
Result<Json> ReadCacheDocument(const std::filesystem::path& file) {
  Result<std::string> text = platform::ReadRegularFile(file, kMaxCacheBytes);
  if (!text) {
    return Fail(text.error());
  }
  return text::json::ParseBounded(*text);
}

}  // namespace

// Callers do this before they take mutex_, so the supplied clock function never runs under the
// lock.
std::int64_t Cache::NowNanoseconds() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now_().time_since_epoch()).count();
}

// The comparison is strict: an item with expiration 1000 is still live at 1000 and expired at
// 1001.
bool Cache::Expired(const Item& item, std::int64_t now) {
  return item.expiration > 0 && now > item.expiration;
}

void Cache::Set(const std::string& key, Json value, std::chrono::nanoseconds lifetime) {
  // The expiry is an absolute wall-clock time because it is saved to the file and must mean the
  // same to a later run.
  const std::int64_t expiration = NowNanoseconds() + lifetime.count();
  std::lock_guard lock(mutex_);
  items_[key] = Item{std::move(value), expiration};
  changed_ = true;
}

void Cache::SetForever(const std::string& key, Json value) {
  std::lock_guard lock(mutex_);
  items_[key] = Item{std::move(value), 0};
  changed_ = true;
}

std::optional<Json> Cache::Get(const std::string& key) const {
  const std::int64_t now = NowNanoseconds();
  std::lock_guard lock(mutex_);
  const auto found = items_.find(key);
  if (found == items_.end() || Expired(found->second, now)) {
    return std::nullopt;
  }
  // A copy, so the caller depends on nothing in the map once the lock is released.
  return found->second.object;
}

std::optional<std::string> Cache::GetText(const std::string& key) const {
  const std::optional<Json> value = Get(key);
  if (!value || !value->is_string()) {
    return std::nullopt;
  }
  return value->get<std::string>();
}

void Cache::Delete(const std::string& key) {
  std::lock_guard lock(mutex_);
  // The erase stands on the left of || on purpose: with changed_ first, a flag already raised
  // would short-circuit the expression and the entry would stay. DeleteExpired relies on the same
  // order.
  changed_ = items_.erase(key) > 0 || changed_;
}

void Cache::DeleteExpired() {
  const std::int64_t now = NowNanoseconds();
  std::lock_guard lock(mutex_);
  changed_ =
      std::erase_if(items_, [now](const auto& entry) { return Expired(entry.second, now); }) > 0 || changed_;
}

std::optional<Json> Cache::TakeChangedDocument() {
  std::lock_guard lock(mutex_);
  // The flag is cleared under the same lock that covers the copy. A Set on another thread
  // therefore either lands in this document or raises the flag again for the next call.
  if (!std::exchange(changed_, false)) {
    return std::nullopt;
  }
  return DocumentLocked();
}

Json Cache::ToDocument() const {
  std::lock_guard lock(mutex_);
  return DocumentLocked();
}

// The caller must already hold mutex_; a std::mutex cannot be locked a second time by the same
// thread.
Json Cache::DocumentLocked() const {
  Json document = Json::object();
  for (const auto& [key, item] : items_) {
    document[key] = {{"Object", item.object}, {"Expiration", item.expiration}};
  }
  return document;
}

// The new map is built without the lock, and a single bad entry rejects them all: in {"a":
// {"Object": 1, "Expiration": 0}, "b": 5} the loop stops at "b" and "a" is discarded with it.
Status Cache::ReplaceWith(const Json& document) {
  std::map<std::string, Item> loaded;
  bool wellFormed = document.is_object();
  for (auto entry = document.begin(); wellFormed && entry != document.end(); ++entry) {
    const Json& value = entry.value();
    // The contains checks must come before the lookups, since operator[] on a const JSON object
    // requires the key to exist.
    wellFormed = value.is_object() && value.contains("Object") && value.contains("Expiration") &&
                 value["Expiration"].is_number_integer();
    if (wellFormed) {
      loaded[entry.key()] = Item{value["Object"], value["Expiration"].get<std::int64_t>()};
    }
  }
  if (!wellFormed) {
    loaded.clear();
  }
  {
    std::lock_guard lock(mutex_);
    items_ = std::move(loaded);
    changed_ = false;
  }
  if (!wellFormed) {
    return Fail("the timed cache file is not a cache document");
  }
  return {};
}

Result<std::filesystem::path> getTimedCacheLocation() {
  const std::vector<config::ConfigDir> folders = config::GetConfigDirs();
  if (folders.empty()) {
    return Fail("could not find any cache directory options");
  }
  return folders.front().path / "cache.json";
}

Status readPersistedCache(Cache& cache) {
  Status loaded = [&cache]() -> Status {
    Result<std::filesystem::path> location = getTimedCacheLocation();
    if (!location) {
      return Fail(location.error());
    }
    Result<Json> document = ReadCacheDocument(*location);
    if (!document) {
      return Fail(document.error());
    }
    return cache.ReplaceWith(*document);
  }();
  // A failure to locate, read or parse the file returns before ReplaceWith has run, so entries the
  // cache held earlier would survive without this.
  if (!loaded) {
    (void)cache.ReplaceWith(Json::object());
  }
  // Dropping an entry here raises changed_ after the load cleared it, so the next save rewrites
  // the file even if nothing new is set.
  cache.DeleteExpired();
  return loaded;
}

Status persistCache(Cache& cache) {
  // The sweep comes before TakeChangedDocument so that its removals count as a change. The
  // location is also settled first: if there is none, the flag is still raised.
  cache.DeleteExpired();
  Result<std::filesystem::path> location = getTimedCacheLocation();
  if (!location) {
    return Fail(location.error());
  }
  const std::optional<Json> document = cache.TakeChangedDocument();
  if (!document) {
    return {};  // most runs look nothing up: spare them rewriting the same file
  }
  // Values are kept as received; JSON carries control characters escaped, but
  // bytes that are not UTF-8 only as U+FFFD, never as a throw.
  const std::string text = document->dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
  return platform::ReplaceFile(*location, text, kFileMode, platform::Durability::Unsynced);
}

}  // namespace velm::core
