#pragma once
// A small key-value store whose entries expire, kept between runs in
// cache.json so that lookups such as the newest velm version are not repeated
// on every invocation.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace velm::core {

class Cache {
 public:
  using Clock = std::chrono::system_clock;
  using Now = std::function<Clock::time_point()>;
  static constexpr std::chrono::nanoseconds kDefaultLifetime = std::chrono::minutes(30);

  explicit Cache(Now now = Clock::now) : now_(std::move(now)) {}

  void Set(const std::string& key, nlohmann::json value,
           std::chrono::nanoseconds lifetime = kDefaultLifetime);
  // Never expires.
  void SetForever(const std::string& key, nlohmann::json value);
  // Absent once the entry's time has passed, whether swept yet or not.
  [[nodiscard]] std::optional<nlohmann::json> Get(const std::string& key) const;
  // An entry that holds text; any other value counts as absent.
  [[nodiscard]] std::optional<std::string> GetText(const std::string& key) const;
  void Delete(const std::string& key);
  void DeleteExpired();

  // The cache.json document: {key: {"Object": value, "Expiration": ns since
  // the epoch, 0 for never}}.
  [[nodiscard]] nlohmann::json ToDocument() const;
  // Replaces every entry with those of `document`; a malformed document
  // leaves the cache empty and is an error. Either way the cache then counts
  // as unchanged.
  Status ReplaceWith(const nlohmann::json& document);
  // The cache.json document (ToDocument) when an entry was set or deleted,
  // expired ones included, since the cache was replaced or this was last
  // called; the cache then counts as unchanged. Nothing: cache.json is not
  // worth writing.
  [[nodiscard]] std::optional<nlohmann::json> TakeChangedDocument();

 private:
  struct Item {
    nlohmann::json object;
    std::int64_t expiration = 0;  // ns since the epoch; 0: never
  };
  [[nodiscard]] std::int64_t NowNanoseconds() const;
  [[nodiscard]] nlohmann::json DocumentLocked() const;
  [[nodiscard]] static bool Expired(const Item& item, std::int64_t now);

  Now now_;
  mutable std::mutex mutex_;
  std::map<std::string, Item> items_;
  bool changed_ = false;
};

// cache.json in the first configuration folder.
Result<std::filesystem::path> getTimedCacheLocation();
// Loads cache.json into `cache`. Any failure leaves it empty; expired
// entries are dropped either way.
Status readPersistedCache(Cache& cache);
// Drops expired entries, then replaces cache.json whole (mode 0644). Expired
// entries are never swept while velm runs: reads skip them, saves drop them.
Status persistCache(Cache& cache);

}  // namespace velm::core
