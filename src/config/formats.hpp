#pragma once
// The readers and editors behind ParseConfigText and UpdateConfigText, one
// pair per family of file formats. Every reader returns flat keys: nested
// tables join their keys with ".", keys are lower case, values are text.
// Every editor sets top-level keys in a file's text and keeps the rest of it.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace velm::config::formats {

using Settings = std::map<std::string, std::string>;

// Deeper than any configuration a person writes: deeper is refused as broken,
// and every walk over a document stays within it.
inline constexpr std::size_t kMaxDepth = 512;

std::string LowerCase(std::string_view text);
std::string_view Trim(std::string_view text);
// `key` below `prefix` ("server" + "port" -> "server.port"), lower case.
std::string JoinKey(const std::string& prefix, std::string_view key);

// The refusal of a key that holds a group of settings (a table, a block)
// where velm would store its value: replacing it would lose the group.
Error HoldsAGroupError(const std::string& key);

Result<Settings> ParseJson(const std::string& text);
Result<Settings> ParseToml(const std::string& text);
Result<Settings> ParseYaml(const std::string& text);
Result<Settings> ParseProperties(const std::string& text);
Result<Settings> ParseHcl(const std::string& text);
Result<Settings> ParseDotenv(const std::string& text);
Result<Settings> ParseIni(const std::string& text);

// `text` (empty for a new file) with each key of `changes` set to its value
// as text. A key matches an existing top-level key whatever its case; keys
// that match none are added.
Result<std::string> UpdateJson(const std::string& text, const Settings& changes);
Result<std::string> UpdateToml(const std::string& text, const Settings& changes);
Result<std::string> UpdateYaml(const std::string& text, const Settings& changes);
Result<std::string> UpdateProperties(const std::string& text, const Settings& changes);
Result<std::string> UpdateHcl(const std::string& text, const Settings& changes);
Result<std::string> UpdateDotenv(const std::string& text, const Settings& changes);
Result<std::string> UpdateIni(const std::string& text, const Settings& changes);

}  // namespace velm::config::formats
