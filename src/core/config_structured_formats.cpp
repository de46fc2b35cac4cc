// JSON, TOML and YAML: the libraries parse, velm only flattens their trees.
#include <fmt/format.h>

#include <sstream>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>
#include <yaml-cpp/yaml.h>

#include "core/config_formats.hpp"

namespace velm::core::config::formats {
namespace {

// --- JSON --------------------------------------------------------------------

void FlattenJson(const nlohmann::json& node, const std::string& prefix, Settings& out) {
  // Recurses through objects and stores a value at each leaf: {"Server": {"Port": 8080}} gives
  // "server.port" = "8080". An empty object leaves no key behind.
  if (node.is_object()) {
    for (const auto& [key, child] : node.items()) {
      FlattenJson(child, JoinKey(prefix, key), out);
    }
  } else if (node.is_string()) {
    // Strings are taken apart from the other values because dump() would add quotes and escapes to
    // them.
    out[prefix] = node.get<std::string>();
  } else if (node.is_null()) {
    // The key stays present with an empty value, so a null differs from a key that is absent.
    out[prefix] = "";
  } else {
    out[prefix] = node.dump();  // numbers, booleans and lists in their JSON form
  }
}

// --- TOML --------------------------------------------------------------------

std::string TomlScalarText(const toml::node& node) {
  // Taken directly, because streaming a string would write it with its TOML quotes.
  if (const auto* text = node.as_string()) {
    return text->get();
  }
  if (const auto* number = node.as_floating_point()) {
    // fmt writes the shortest decimal text that reads back as the same number, so 0.1 stays "0.1".
    return fmt::format("{}", number->get());
  }
  std::ostringstream formatted;  // integers, booleans, dates and lists as TOML writes them
  node.visit([&formatted](const auto& value) { formatted << value; });
  return formatted.str();
}

// Only tables are descended into. An array becomes one value under its key, even when it holds
// tables.
void FlattenToml(const toml::node& node, const std::string& prefix, Settings& out) {
  if (const auto* table = node.as_table()) {
    for (const auto& [key, child] : *table) {
      FlattenToml(child, JoinKey(prefix, key.str()), out);
    }
    return;
  }
  out[prefix] = TomlScalarText(node);
}

// --- YAML --------------------------------------------------------------------

// YAML 1.2 booleans in any of their spellings read as "true"/"false"; quoted
// scalars (tag "!") stay exactly as written.
std::string YamlScalarText(const YAML::Node& node) {
  static const std::map<std::string, std::string> booleans = {
      {"true", "true"},   {"True", "true"},   {"TRUE", "true"},
      {"false", "false"}, {"False", "false"}, {"FALSE", "false"},
  };
  const std::string& text = node.Scalar();
  // yaml-cpp gives "?" as the tag of a plain scalar, so one with quotes or an explicit tag skips
  // the lookup. Words missing from the table, such as `yes`, also stay text.
  if (node.Tag() == "?") {
    if (const auto found = booleans.find(text); found != booleans.end()) {
      return found->second;
    }
  }
  return text;
}

std::string YamlFlowText(const YAML::Node& node) {
  YAML::Emitter emitter;
  // Flow style puts a list into bracketed form, so a block list of a and b is stored as "[a, b]".
  emitter << YAML::Flow << node;
  return emitter.c_str();
}

// Can fail, unlike its JSON and TOML counterparts, because a YAML key may itself be a list or a
// map. A failure can leave `out` partly filled; ParseYaml then returns the error and drops the
// settings.
Status FlattenYaml(const YAML::Node& node, const std::string& prefix, Settings& out) {
  switch (node.Type()) {
    case YAML::NodeType::Map:
      for (const auto& entry : node) {
        if (!entry.first.IsScalar()) {
          return Fail("configuration keys must be plain text");
        }
        // The error of a nested map is passed up unchanged through each level, which stops the
        // walk at the first bad key.
        if (Status nested = FlattenYaml(entry.second, JoinKey(prefix, entry.first.Scalar()), out); !nested) {
          return Fail(nested.error());
        }
      }
      return {};
    case YAML::NodeType::Scalar:
      out[prefix] = YamlScalarText(node);
      return {};
    case YAML::NodeType::Sequence:
      out[prefix] = YamlFlowText(node);
      return {};
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      out[prefix] = "";
      return {};
  }
  return {};
}

}  // namespace

Result<Settings> ParseJson(const std::string& text) {
  // With exceptions off, malformed text comes back as a discarded value, which has to be ruled out
  // before the document is used.
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) {
    return Fail("the JSON text is malformed");
  }
  // A bare value or list at the top has no key and would be stored under the empty one.
  if (!document.is_object()) {
    return Fail("the JSON text is not an object of settings");
  }
  Settings settings;
  FlattenJson(document, "", settings);
  return settings;
}

Result<Settings> ParseToml(const std::string& text) {
  try {
    // A TOML document is a table by definition, so the root needs no type check as in JSON and
    // YAML. Syntax errors arrive as exceptions and are turned into a Result that gives their
    // position.
    const toml::table document = toml::parse(text);
    Settings settings;
    FlattenToml(document, "", settings);
    return settings;
  } catch (const toml::parse_error& error) {
    std::ostringstream where;
    where << error.source().begin;
    return Fail(fmt::format("the TOML text is malformed at {}: {}", where.str(), error.description()));
  }
}

Result<Settings> ParseYaml(const std::string& text) {
  YAML::Node document;
  try {
    document = YAML::Load(text);
  } catch (const YAML::Exception& error) {
    return Fail(std::string("the YAML text is malformed: ") + error.what());
  }
  Settings settings;
  // Must come before the map test, which would refuse a null document as an error.
  if (document.IsNull()) {
    return settings;  // an empty file holds no settings
  }
  // As in ParseJson, a list or single value at the top has no key to be stored under.
  if (!document.IsMap()) {
    return Fail("the YAML text is not a map of settings");
  }
  if (Status flattened = FlattenYaml(document, "", settings); !flattened) {
    return Fail(flattened.error());
  }
  return settings;
}

std::string WriteJson(const Settings& settings) {
  // The map becomes one flat object of strings, sorted by key: "server.port" is a single member,
  // and the number 8080 is written as "8080".
  return nlohmann::json(settings).dump(2) + "\n";
}

std::string WriteToml(const Settings& settings) {
  toml::table document;
  for (const auto& [key, value] : settings) {
    // The key goes whole into the root table, so "server.port" is written as a quoted key and not
    // as a [server] table.
    document.insert_or_assign(key, value);
  }
  std::ostringstream text;
  text << document << "\n";
  return text.str();
}

std::string WriteYaml(const Settings& settings) {
  YAML::Emitter emitter;
  emitter << YAML::BeginMap;
  for (const auto& [key, value] : settings) {
    // Always quoted: a plain "null", "~" or "no" would read back as something else.
    emitter << YAML::Key << key << YAML::Value << YAML::DoubleQuoted << value;
  }
  // Closes the map opened above; the emitter's text is complete only after this.
  emitter << YAML::EndMap;
  return std::string(emitter.c_str()) + "\n";
}

}  // namespace velm::core::config::formats
