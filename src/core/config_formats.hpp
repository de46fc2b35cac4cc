#pragma once
// The readers and writers behind ParseConfigText and SerializeConfig, one per
// family of file formats. Every reader returns flat keys: nested tables join
// their keys with ".", keys are lower case, values are text.
#include <map>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace velm::core::config::formats {

using Settings = std::map<std::string, std::string>;

std::string LowerCase(std::string_view text);
std::string_view Trim(std::string_view text);
// `key` below `prefix` ("server" + "port" -> "server.port"), lower case.
std::string JoinKey(const std::string& prefix, std::string_view key);

Result<Settings> ParseJson(const std::string& text);
Result<Settings> ParseToml(const std::string& text);
Result<Settings> ParseYaml(const std::string& text);
Result<Settings> ParseProperties(const std::string& text);
Result<Settings> ParseHcl(const std::string& text);
Result<Settings> ParseDotenv(const std::string& text);
Result<Settings> ParseIni(const std::string& text);

// Writers keep every key flat, so that reading the text back gives the same
// keys even when one of them holds a ".".
std::string WriteJson(const Settings& settings);
std::string WriteToml(const Settings& settings);
std::string WriteYaml(const Settings& settings);

}  // namespace velm::core::config::formats
