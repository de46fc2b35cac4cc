/*
 * Chooses the reader and the editor for a configuration file by its extension and holds the text
 * helpers the formats share. One table drives it all: ParseConfigText and UpdateConfigText look
 * their format up there, and SupportedExtensions lists its names in the same order. An unknown
 * extension is refused before any text is read.
 */
#include "config/formats.hpp"

#include <algorithm>
#include <cctype>
#include <functional>

#include "config/store.hpp"
#include "text/printable.hpp"

namespace velm::config {
namespace {

using Reader = std::function<Result<formats::Settings>(const std::string&)>;
using Editor = std::function<Result<std::string>(const std::string&, const formats::Settings&)>;

// One extension with its pair of functions; the two must agree on the syntax, as a file written by
// one is read by the other.
struct Format {
  std::string extension;
  Reader read;
  Editor update;
};

// Several extensions name one format; the list is the search order.
const std::vector<Format>& Formats() {
  static const std::vector<Format> formats = {
      {"json", formats::ParseJson, formats::UpdateJson},
      {"toml", formats::ParseToml, formats::UpdateToml},
      {"yaml", formats::ParseYaml, formats::UpdateYaml},
      {"yml", formats::ParseYaml, formats::UpdateYaml},
      {"properties", formats::ParseProperties, formats::UpdateProperties},
      {"props", formats::ParseProperties, formats::UpdateProperties},
      {"prop", formats::ParseProperties, formats::UpdateProperties},
      {"hcl", formats::ParseHcl, formats::UpdateHcl},
      {"tfvars", formats::ParseHcl, formats::UpdateHcl},
      {"dotenv", formats::ParseDotenv, formats::UpdateDotenv},
      {"env", formats::ParseDotenv, formats::UpdateDotenv},
      {"ini", formats::ParseIni, formats::UpdateIni},
  };
  return formats;
}

// The extension comes without its dot and in whatever case: "JSON" finds "json", while ".json"
// finds nothing. The pointer stays valid because the table is static and constant.
Result<const Format*> FormatOf(const std::string& extension) {
  const std::string wanted = formats::LowerCase(extension);
  const auto found = std::ranges::find(Formats(), wanted, &Format::extension);
  if (found == Formats().end()) {
    return Fail("Unsupported Config Type \"" + extension + "\"");
  }
  return &*found;
}

}  // namespace

namespace formats {

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// The result is a view into the caller's characters, so it must not outlive them; blank text gives
// an empty view.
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

std::string JoinKey(const std::string& prefix, std::string_view key) {
  // Only the key is lowered here; the prefix is expected to be lower case already, as it is when
  // it comes from an earlier JoinKey.
  return prefix.empty() ? LowerCase(key) : prefix + "." + LowerCase(key);
}

Error HoldsAGroupError(const std::string& key) {
  return Error("\"" + key + "\" holds a group of settings where velm keeps a value");
}

}  // namespace formats

const std::vector<std::string>& SupportedExtensions() {
  // Derived from the table once, so a format added there is searched for without a second list to
  // maintain.
  static const std::vector<std::string> extensions = [] {
    std::vector<std::string> names;
    for (const Format& format : Formats()) {
      names.push_back(format.extension);
    }
    return names;
  }();
  return extensions;
}

Result<std::map<std::string, std::string>> ParseConfigText(const std::string& text,
                                                           const std::string& extension) {
  Result<const Format*> format = FormatOf(extension);
  if (!format) {
    return Fail(format.error());
  }
  return (*format)->read(text);
}

Result<std::string> UpdateConfigText(const std::string& text, const std::string& extension,
                                     const std::map<std::string, std::string>& changes) {
  Result<const Format*> format = FormatOf(extension);
  if (!format) {
    return Fail(format.error());
  }
  // Every format's text is UTF-8: anything else would make the file
  // unreadable to the next run.
  for (const auto& [key, value] : changes) {
    if (!text::IsUtf8(value)) {
      return Fail("the value of \"" + key + "\" is not UTF-8 text");
    }
  }
  return (*format)->update(text, changes);
}

}  // namespace velm::config
