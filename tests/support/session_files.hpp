#pragma once
// sessions.json and cache.json of an isolated environment, read and written
// the way velm keeps them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/isolated_environment.hpp"

namespace velm::testing {

inline std::filesystem::path SessionsFile(const IsolatedEnvironment& env) {
  return env.UserConfigDir() / "sessions.json";
}

// Key -> the decoded session; empty when the file does not exist. A file
// that is not a valid store fails the test.
inline std::map<std::string, nlohmann::json> StoredSessions(const IsolatedEnvironment& env) {
  const std::optional<std::string> text = env.ReadFile(SessionsFile(env));
  if (!text) {
    return {};
  }
  const nlohmann::json document = nlohmann::json::parse(*text, nullptr, false);
  EXPECT_TRUE(document.is_object()) << *text;
  std::map<std::string, nlohmann::json> sessions;
  for (const auto& [key, value] : document.items()) {
    EXPECT_TRUE(value.is_string()) << key;
    sessions[key] = nlohmann::json::parse(value.get<std::string>(), nullptr, false);
    EXPECT_TRUE(sessions[key].is_object()) << value;
  }
  return sessions;
}

// The one stored session; fails the test when there is not exactly one.
inline nlohmann::json OnlySession(const IsolatedEnvironment& env) {
  const std::map<std::string, nlohmann::json> sessions = StoredSessions(env);
  EXPECT_EQ(sessions.size(), 1U);
  return sessions.empty() ? nlohmann::json::object() : sessions.begin()->second;
}

// A minimal stored session of `command` under `id`.
inline void StoreSessions(const IsolatedEnvironment& env, const std::vector<std::uint64_t>& ids) {
  nlohmann::json document = nlohmann::json::object();
  for (const std::uint64_t id : ids) {
    document["session:" + std::to_string(id)] =
        nlohmann::json{{"invokedBy", "build"}, {"sessionID", id}}.dump();
  }
  env.WriteFile(SessionsFile(env), document.dump(1) + "\n");
}

// cache.json with the newest velm version `version`, kept until `expires`.
inline void CacheLatestVelm(const IsolatedEnvironment& env, const std::string& version,
                            std::chrono::system_clock::time_point expires) {
  const auto expiration =
      std::chrono::duration_cast<std::chrono::nanoseconds>(expires.time_since_epoch()).count();
  const nlohmann::json cache = {{"velm-version", {{"Object", version}, {"Expiration", expiration}}}};
  env.WriteFile(env.UserConfigDir() / "cache.json", cache.dump());
}

}  // namespace velm::testing
