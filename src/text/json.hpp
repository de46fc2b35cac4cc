#pragma once
// JSON that comes from outside velm: files anyone with access to a folder may
// have written, service replies, request bodies. Parsing is bounded in depth
// before a document exists, so nothing that later walks it (our code, or the
// library's copy, comparison and printing, which recurse) meets a deep one.
#include <cstddef>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace velm::text::json {

// Deeper than any document velm reads or writes for real.
inline constexpr std::size_t kMaxDepth = 512;

// The causes of a refused text: nested too deep, or not JSON at all.
extern const Error TooDeepError;
extern const Error NotJsonError;

// The document in `text`. Errors say "is nested deeper than N levels" or "is not
// valid JSON: <where>", for the caller to put after the name of the source.
Result<nlohmann::json> ParseBounded(std::string_view text, std::size_t maxDepth = kMaxDepth);
// The same, keeping every object's members in the order the text gives them,
// for formats where that order means something.
Result<nlohmann::ordered_json> ParseBoundedOrdered(std::string_view text, std::size_t maxDepth = kMaxDepth);

// The members of `text`, a JSON object whose members are all strings, read
// in one pass without building a document (a later member wins over an
// earlier one of the same name). Nothing: the text is anything else.
std::optional<std::map<std::string, std::string>> ParseObjectOfStrings(std::string_view text);

// True when some container of `document` lies deeper than `levels` (the
// document itself, when it is an array or object, is level 1). Walks
// without recursion, so a document of any origin may be measured.
bool NestedDeeperThan(const nlohmann::json& document, std::size_t levels);

// The member at the end of `path` (object keys, outermost first), or nothing
// when a step is missing or not an object.
template <class Path>
const nlohmann::json* MemberAt(const nlohmann::json& document, const Path& path) {
  const nlohmann::json* node = &document;
  for (const auto& key : path) {
    if (!node->is_object()) {
      return nullptr;
    }
    const auto found = node->find(key);
    if (found == node->end()) {
      return nullptr;
    }
    node = &*found;
  }
  return node;
}

inline const nlohmann::json* MemberAt(const nlohmann::json& document,
                                      std::initializer_list<std::string_view> path) {
  return MemberAt<std::initializer_list<std::string_view>>(document, path);
}

}  // namespace velm::text::json
