/*
 * Chooses how a configuration text is read or written by its file extension alone. ParseConfigText
 * lowers the extension, finds it in the reader table and hands the whole text to that reader,
 * whose result or error goes back unchanged. SerializeConfig does the same with a smaller writer
 * table, so properties, HCL, dotenv and INI can be read but not written. SupportedExtensions is
 * built from the reader table, so a new entry there is both parsed and listed.
 */
#include "core/config_formats.hpp"

#include <algorithm>
#include <cctype>
#include <functional>

#include "core/config.hpp"

namespace velm::core::config {
namespace {

using Reader = std::function<Result<formats::Settings>(const std::string&)>;
using Writer = std::function<std::string(const formats::Settings&)>;

// Several extensions name one format; the list is the search order.
const std::vector<std::pair<std::string, Reader>>& Readers() {
  static const std::vector<std::pair<std::string, Reader>> readers = {
      {"json", formats::ParseJson},
      {"toml", formats::ParseToml},
      {"yaml", formats::ParseYaml},
      {"yml", formats::ParseYaml},
      {"properties", formats::ParseProperties},
      {"props", formats::ParseProperties},
      {"prop", formats::ParseProperties},
      {"hcl", formats::ParseHcl},
      {"tfvars", formats::ParseHcl},
      {"dotenv", formats::ParseDotenv},
      {"env", formats::ParseDotenv},
      {"ini", formats::ParseIni},
  };
  return readers;
}

const std::map<std::string, Writer>& Writers() {
  static const std::map<std::string, Writer> writers = {
      {"json", formats::WriteJson},
      {"toml", formats::WriteToml},
      {"yaml", formats::WriteYaml},
      {"yml", formats::WriteYaml},
  };
  return writers;
}

}  // namespace

namespace formats {

// Goes through unsigned char because std::tolower is undefined for negative values, which bytes
// above 0x7F are wherever char is signed.
std::string LowerCase(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// The result is a view into the caller's text and must not outlive it; text made only of blanks
// gives an empty view.
std::string_view Trim(std::string_view text) {
  const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && isSpace(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && isSpace(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// Only `key` is lowered. The prefix goes in as given, so callers pass one that is lower case
// already.
std::string JoinKey(const std::string& prefix, std::string_view key) {
  return prefix.empty() ? LowerCase(key) : prefix + "." + LowerCase(key);
}

}  // namespace formats

const std::vector<std::string>& SupportedExtensions() {
  // Filled on the first call and kept, in table order with aliases included, so "json" comes
  // first.
  static const std::vector<std::string> extensions = [] {
    std::vector<std::string> names;
    for (const auto& [extension, reader] : Readers()) {
      names.push_back(extension);
    }
    return names;
  }();
  return extensions;
}

Result<std::map<std::string, std::string>> ParseConfigText(const std::string& text,
                                                           const std::string& extension) {
  const std::string wanted = formats::LowerCase(extension);
  const auto& readers = Readers();
  // The match is on the bare name: "YAML" finds its reader, ".yaml" with its dot does not.
  const auto found = std::ranges::find_if(readers, [&](const auto& entry) { return entry.first == wanted; });
  if (found == readers.end()) {
    return Fail("Unsupported Config Type \"" + extension + "\"");
  }
  return found->second(text);
}

Result<std::string> SerializeConfig(const std::map<std::string, std::string>& settings,
                                    const std::string& extension) {
  const auto found = Writers().find(formats::LowerCase(extension));
  if (found == Writers().end()) {
    return Fail("velm can write its settings only as YAML, JSON or TOML, not as \"" + extension + "\"");
  }
  return found->second(settings);
}

}  // namespace velm::core::config
