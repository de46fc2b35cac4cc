// JSON: the bounded reader parses, velm flattens the tree and edits it.
#include "text/json.hpp"

#include <nlohmann/json.hpp>

#include "config/formats.hpp"

namespace velm::config::formats {
namespace {

using Json = nlohmann::ordered_json;

Result<Json> ParseObject(const std::string& text) {
  Result<Json> document = text::json::ParseBoundedOrdered(text, kMaxDepth);
  if (!document) {
    return Fail(Error::Wrap("the JSON text " + document.error().Text(), document.error()));
  }
  if (!document->is_object()) {
    return Fail("the JSON text is not an object of settings");
  }
  return document;
}

// Recursion bounded by the parser's depth limit.
void FlattenJson(const Json& node, const std::string& prefix, Settings& out) {
  if (node.is_object()) {
    // An object adds no setting of its own: {"a": {"b": 1}} gives only "a.b" = "1", and an empty
    // object leaves nothing.
    for (const auto& [key, child] : node.items()) {
      FlattenJson(child, JoinKey(prefix, key), out);
    }
  } else if (node.is_string()) {
    out[prefix] = node.get<std::string>();
  } else if (node.is_null()) {
    out[prefix] = "";
  } else {
    out[prefix] = node.dump();  // numbers, booleans and lists in their JSON form
  }
}

}  // namespace

Result<Settings> ParseJson(const std::string& text) {
  Result<Json> document = ParseObject(text);
  if (!document) {
    return Fail(document.error());
  }
  Settings settings;
  FlattenJson(*document, "", settings);
  return settings;
}

Result<std::string> UpdateJson(const std::string& text, const Settings& changes) {
  // An empty text stands for a new file and starts from an empty object.
  Result<Json> document = text.empty() ? Result<Json>(Json::object()) : ParseObject(text);
  if (!document) {
    return Fail(document.error());
  }
  for (const auto& [key, value] : changes) {
    bool found = false;
    // The loop goes on after a match, so "Token" and "token" in one object both take the new
    // value. A key in `changes` has to be lower-case to match.
    for (auto& [name, member] : document->items()) {
      if (LowerCase(name) != key) {
        continue;
      }
      // Overwriting an object would drop the settings nested in it.
      if (member.is_object()) {
        return Fail(HoldsAGroupError(key));
      }
      // The member keeps its place but becomes a JSON string: 5 changed to 6 is written as "6".
      member = value;
      found = true;
    }
    if (!found) {
      (*document)[key] = value;
    }
  }
  // With `replace`, invalid UTF-8 is written as U+FFFD, where the default handler would throw.
  return document->dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace) + "\n";
}

}  // namespace velm::config::formats
