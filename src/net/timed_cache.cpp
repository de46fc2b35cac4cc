/*
 * Keeps JSON values in memory, with an optional expiry time, and carries them between runs in a
 * cache.json file in the first configuration folder. readPersistedCache fills a Cache from that
 * file and persistCache writes it back, both through one JSON document that holds an "Object" and
 * an "Expiration" for each key. A mutex guards the items, since a background thread sweeps the
 * global cache while other threads may be using it.
 */
#include "net/timed_cache.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "cli/config.hpp"
#include "platform/unique_fd.hpp"

namespace velm::net {
namespace {

using Json = nlohmann::json;
constexpr mode_t kFileMode = 0644;

// Sweeps `cache` forever. The thread is detached and the global cache is
// never destroyed, so the process may end at any moment of the loop.
void StartHourlySweep(Cache& cache) {
  std::thread([&cache] {
    for (;;) {
      std::this_thread::sleep_for(Cache::kSweepInterval);
      cache.DeleteExpired();
    }
  }).detach();
}

// A write may take only part of the text, so the loop continues after the bytes already done; an
// interrupted call is repeated.
Status WriteWhole(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0) {
      return Fail(Error::FromErrno("write", errno));
    }
    done += static_cast<std::size_t>(written);
  }
  return {};
}

// Readers never see a half-written cache.json: the text goes to a fresh file
// beside it that is renamed over the old one.
bool FileHolds(const std::filesystem::path& file, const std::string& text) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) {
    return false;
  }
  const std::string held{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  return held == text;
}

Status ReplaceFile(const std::filesystem::path& target, const std::string& text) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  // The temporary file lies in the target's own folder because rename cannot cross file systems.
  // O_EXCL makes open fail if the random name is already taken.
  const std::filesystem::path temporary =
      target.parent_path() / fmt::format(".{}.{:016x}.tmp", target.filename().string(), random());
  platform::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode));
  if (!fd.Valid()) {
    return Fail(Error::FromErrno("open " + temporary.string(), errno));
  }
  Status written = WriteWhole(fd.Get(), text);
  // The umask can cut down the mode given to open; fchmod sets it exactly.
  if (written && ::fchmod(fd.Get(), kFileMode) != 0) {
    written = Fail(Error::FromErrno("chmod " + temporary.string(), errno));
  }
  // Release gives up ownership first, so the descriptor is not closed a second time. Close can be
  // the first call to report a write error, so the rename waits for it.
  if (written && ::close(fd.Release()) != 0) {
    written = Fail(Error::FromErrno("close " + temporary.string(), errno));
  }
  if (written && ::rename(temporary.c_str(), target.c_str()) != 0) {
    written = Fail(Error::FromErrno("rename " + temporary.string(), errno));
  }
  if (!written) {
    // Each step above runs only if the earlier ones succeeded, so after a failure the old target
    // is still in place and only the temporary file has to go.
    fd.Reset();
    ::unlink(temporary.c_str());
  }
  return written;
}

}  // namespace

Cache& Cache::Global() {
  // The initialiser runs once even if threads race here, so only one sweep thread is started.
  static Cache* const global = [] {
    auto* cache = new Cache();
    StartHourlySweep(*cache);
    return cache;
  }();
  return *global;
}

std::int64_t Cache::NowNanoseconds() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now_().time_since_epoch()).count();
}

bool Cache::Expired(const Item& item, std::int64_t now) {
  // Zero marks an item that never expires. The limit itself still counts as live: an item set at
  // 1000 for 500 ns gets 1500, is returned at 1500 and has expired at 1501.
  return item.expiration > 0 && now > item.expiration;
}

void Cache::Set(const std::string& key, Json value, std::chrono::nanoseconds lifetime) {
  const std::int64_t expiration = NowNanoseconds() + lifetime.count();
  std::lock_guard lock(mutex_);
  items_[key] = Item{std::move(value), expiration};
}

void Cache::SetForever(const std::string& key, Json value) {
  std::lock_guard lock(mutex_);
  items_[key] = Item{std::move(value), 0};
}

std::optional<Json> Cache::Get(const std::string& key) const {
  // An expired item is hidden here but left in the map for DeleteExpired, so the answer does not
  // depend on when the sweep last ran.
  const std::int64_t now = NowNanoseconds();
  std::lock_guard lock(mutex_);
  const auto found = items_.find(key);
  if (found == items_.end() || Expired(found->second, now)) {
    return std::nullopt;
  }
  return found->second.object;
}

void Cache::Delete(const std::string& key) {
  std::lock_guard lock(mutex_);
  items_.erase(key);
}

void Cache::DeleteExpired() {
  const std::int64_t now = NowNanoseconds();
  std::lock_guard lock(mutex_);
  std::erase_if(items_, [now](const auto& entry) { return Expired(entry.second, now); });
}

Json Cache::ToDocument() const {
  std::lock_guard lock(mutex_);
  Json document = Json::object();
  for (const auto& [key, item] : items_) {
    document[key] = {{"Object", item.object}, {"Expiration", item.expiration}};
  }
  return document;
}

// All or nothing: entries gather in a local map, and a single malformed one empties it. The former
// items are replaced either way, so a failure leaves the cache empty. The lock is held only for
// the swap.
Status Cache::ReplaceWith(const Json& document) {
  std::map<std::string, Item> loaded;
  bool wellFormed = document.is_object();
  for (auto entry = document.begin(); wellFormed && entry != document.end(); ++entry) {
    const Json& value = entry.value();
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
  // Gathers the ways to fail (no folder, no file that opens, no valid document) into one status.
  // Each leaves the cache empty, and a first run without a file reports an error too.
  Status loaded = [&cache]() -> Status {
    Result<std::filesystem::path> location = getTimedCacheLocation();
    if (!location) {
      return Fail(location.error());
    }
    std::ifstream file(*location, std::ios::binary);
    if (!file) {
      return Fail(Error::FromErrno("open " + location->string(), errno));
    }
    return cache.ReplaceWith(Json::parse(file, nullptr, false));
  }();
  if (!loaded) {
    (void)cache.ReplaceWith(Json::object());
  }
  cache.DeleteExpired();
  return loaded;
}

Status persistCache(Cache& cache) {
  cache.DeleteExpired();
  Result<std::filesystem::path> location = getTimedCacheLocation();
  if (!location) {
    return Fail(location.error());
  }
  // The JSON object keeps its keys sorted, so equal contents give equal text and the comparison
  // with the file works.
  const std::string document = cache.ToDocument().dump();
  if (FileHolds(*location, document)) {
    return {};  // most runs look nothing up: spare them rewriting the same file
  }
  return ReplaceFile(*location, document);
}

}  // namespace velm::net
