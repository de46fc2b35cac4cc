// YAML: yaml-cpp parses; velm walks the tree within bounds, flattens it, and
// writes it back through the library's emitter.
#include <fmt/format.h>

#include <set>
#include <utility>
#include <vector>

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include "config/formats.hpp"

namespace velm::config::formats {
namespace {

// Aliases let a small text stand for a huge tree ("billion laughs"), or for
// an endless one (an alias inside its own anchor). Walks stop at this many
// values, and at kMaxDepth.
constexpr std::size_t kMaxValues = 100'000;

// Tags the parser gives: "?" to a plain scalar, "!" to a quoted or block one.
constexpr std::string_view kPlainTag = "?";
constexpr std::string_view kNonPlainTag = "!";

Status CheckBounds(const YAML::Node& document) {
  std::vector<std::pair<YAML::Node, std::size_t>> pending{{document, 1}};
  std::size_t visited = 0;
  while (!pending.empty()) {
    auto [node, depth] = std::move(pending.back());
    pending.pop_back();
    if (++visited > kMaxValues) {
      return Fail(fmt::format("the YAML text stands for more than {} values", kMaxValues));
    }
    if (depth > kMaxDepth) {
      return Fail(fmt::format("the YAML text is nested deeper than {} levels", kMaxDepth));
    }
    if (node.IsMap()) {
      for (const auto& entry : node) {
        pending.emplace_back(entry.first, depth + 1);
        pending.emplace_back(entry.second, depth + 1);
      }
    } else if (node.IsSequence()) {
      for (const auto& element : node) {
        pending.emplace_back(element, depth + 1);
      }
    }
  }
  return {};
}

// yaml-cpp guards its own recursion: past a few hundred levels it throws
// DeepRecursion instead of overflowing the stack.
Result<YAML::Node> LoadBounded(const std::string& text) {
  YAML::Node document;
  try {
    document = YAML::Load(text);
  } catch (const YAML::DeepRecursion&) {
    return Fail(fmt::format("the YAML text is nested deeper than {} levels", kMaxDepth));
  } catch (const YAML::Exception& error) {
    return Fail(std::string("the YAML text is malformed: ") + error.what());
  }
  if (!document.IsNull() && !document.IsMap()) {
    return Fail("the YAML text is not a map of settings");
  }
  if (Status bounded = CheckBounds(document); !bounded) {
    return Fail(bounded.error());
  }
  return document;
}

// YAML 1.2 booleans in any of their spellings read as "true"/"false"; quoted
// scalars stay exactly as written.
std::string YamlScalarText(const YAML::Node& node) {
  static const std::map<std::string, std::string> booleans = {
      {"true", "true"},   {"True", "true"},   {"TRUE", "true"},
      {"false", "false"}, {"False", "false"}, {"FALSE", "false"},
  };
  const std::string& text = node.Scalar();
  if (node.Tag() == kPlainTag) {
    if (const auto found = booleans.find(text); found != booleans.end()) {
      return found->second;
    }
  }
  return text;
}

std::string YamlFlowText(const YAML::Node& node) {
  YAML::Emitter emitter;
  emitter << YAML::Flow << node;
  return emitter.c_str();
}

// Recursion bounded by CheckBounds.
Status FlattenYaml(const YAML::Node& node, const std::string& prefix, Settings& out) {
  switch (node.Type()) {
    case YAML::NodeType::Map:
      for (const auto& entry : node) {
        if (!entry.first.IsScalar()) {
          return Fail("configuration keys must be plain text");
        }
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

void EmitTag(YAML::Emitter& emitter, const std::string& tag) {
  if (!tag.empty() && tag != kPlainTag && tag != kNonPlainTag) {
    emitter << YAML::VerbatimTag(tag);
  }
}

// Writes `node` as it was read: a quoted or block scalar stays a string (the
// library's own node writer would let "8080" come back as a number), plain
// ones stay plain, collections keep their flow or block style. Aliases are
// written out in full, which CheckBounds keeps finite. Recursion bounded by
// CheckBounds.
void EmitNode(YAML::Emitter& emitter, const YAML::Node& node) {
  EmitTag(emitter, node.Tag());
  switch (node.Type()) {
    case YAML::NodeType::Scalar:
      if (node.Tag() == kNonPlainTag) {
        emitter << YAML::DoubleQuoted;
      }
      emitter << node.Scalar();
      return;
    case YAML::NodeType::Sequence:
      if (node.Style() == YAML::EmitterStyle::Flow) {
        emitter << YAML::Flow;
      }
      emitter << YAML::BeginSeq;
      for (const auto& element : node) {
        EmitNode(emitter, element);
      }
      emitter << YAML::EndSeq;
      return;
    case YAML::NodeType::Map:
      if (node.Style() == YAML::EmitterStyle::Flow) {
        emitter << YAML::Flow;
      }
      emitter << YAML::BeginMap;
      for (const auto& entry : node) {
        emitter << YAML::Key;
        EmitNode(emitter, entry.first);
        emitter << YAML::Value;
        EmitNode(emitter, entry.second);
      }
      emitter << YAML::EndMap;
      return;
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      emitter << YAML::Null;
      return;
  }
}

}  // namespace

Result<Settings> ParseYaml(const std::string& text) {
  Result<YAML::Node> document = LoadBounded(text);
  if (!document) {
    return Fail(document.error());
  }
  Settings settings;
  if (document->IsNull()) {
    return settings;  // an empty file holds no settings
  }
  if (Status flattened = FlattenYaml(*document, "", settings); !flattened) {
    return Fail(flattened.error());
  }
  return settings;
}

// velm's own values are always written double-quoted: a plain "null", "~" or
// "no" would read back as something else.
Result<std::string> UpdateYaml(const std::string& text, const Settings& changes) {
  Result<YAML::Node> document = LoadBounded(text);
  if (!document) {
    return Fail(document.error());
  }
  YAML::Emitter emitter;
  emitter << YAML::BeginMap;
  std::set<std::string> written;
  for (const auto& entry : *document) {
    emitter << YAML::Key;
    EmitNode(emitter, entry.first);
    emitter << YAML::Value;
    const std::string key = entry.first.IsScalar() ? LowerCase(entry.first.Scalar()) : "";
    const auto change = changes.find(key);
    if (change == changes.end()) {
      EmitNode(emitter, entry.second);
    } else if (entry.second.IsMap()) {
      return Fail(HoldsAGroupError(key));
    } else {
      emitter << YAML::DoubleQuoted << change->second;
      written.insert(key);
    }
  }
  for (const auto& [key, value] : changes) {
    if (!written.contains(key)) {
      emitter << YAML::Key << key << YAML::Value << YAML::DoubleQuoted << value;
    }
  }
  emitter << YAML::EndMap;
  if (!emitter.good()) {
    return Fail("the YAML text cannot be written: " + emitter.GetLastError());
  }
  return std::string(emitter.c_str()) + "\n";
}

}  // namespace velm::config::formats
