#include "project/migration_index.hpp"

#include <fmt/format.h>

#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "text/json.hpp"

namespace velm::project {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Walks a text already known to be valid JSON and hands out string values as
// they are written. No JSON library gives a string's text before its escapes
// are decoded, which is what the index format asks for; validity is left to
// the bounded parser, so this only has to find where things begin and end.
class RawJson {
 public:
  explicit RawJson(std::string_view text, std::size_t at = 0) : text_(text), at_(at) {}

  [[nodiscard]] std::size_t Position() const { return at_; }

  // The next character after white space, or '\0' at the end.
  char Peek() {
    while (at_ < text_.size() && IsSpace(text_[at_])) {
      ++at_;
    }
    return at_ < text_.size() ? text_[at_] : '\0';
  }

  bool Take(char expected) {
    if (Peek() != expected) {
      return false;
    }
    ++at_;
    return true;
  }

  // The text between the quotes of the string that starts here.
  std::optional<std::string_view> RawString() {
    if (!Take('"')) {
      return std::nullopt;
    }
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] != '"') {
      at_ += text_[at_] == '\\' ? 2 : 1;
    }
    const std::string_view raw = text_.substr(start, at_ - start);
    ++at_;
    return raw;
  }

  // A member name, decoded.
  std::optional<std::string> Key() {
    const std::optional<std::string_view> raw = RawString();
    if (!raw || !Take(':')) {
      return std::nullopt;
    }
    // Valid JSON, so the quoted name parses.
    return nlohmann::json::parse(fmt::format("\"{}\"", *raw)).get<std::string>();
  }

  // Steps over the value that starts here.
  void SkipValue() {
    const char first = Peek();
    if (first == '"') {
      RawString();
      return;
    }
    if (first != '{' && first != '[') {
      while (at_ < text_.size() && !IsSpace(text_[at_]) && text_[at_] != ',' && text_[at_] != '}' &&
             text_[at_] != ']') {
        ++at_;
      }
      return;
    }
    std::size_t depth = 0;
    do {
      const char next = Peek();
      if (next == '"') {
        RawString();
        continue;
      }
      depth += (next == '{' || next == '[') ? 1 : 0;
      depth -= (next == '}' || next == ']') ? 1 : 0;
      ++at_;
    } while (depth > 0 && at_ < text_.size());
  }

  // Calls `member` with each member name of the object that starts here; it
  // must consume the member's value. False when this is no object, or when
  // `member` says so.
  template <class Member>
  bool EachMember(Member member) {
    if (!Take('{')) {
      return false;
    }
    if (Take('}')) {
      return true;
    }
    do {
      const std::optional<std::string> key = Key();
      if (!key || !member(*key)) {
        return false;
      }
    } while (Take(','));
    return Take('}');
  }

  // The strings of the array that starts here; nothing when it is no array
  // of strings.
  std::optional<std::vector<std::string>> RawStrings() {
    if (!Take('[')) {
      return std::nullopt;
    }
    std::vector<std::string> strings;
    if (Take(']')) {
      return strings;
    }
    do {
      const std::optional<std::string_view> raw = RawString();
      if (!raw) {
        return std::nullopt;
      }
      strings.emplace_back(*raw);
    } while (Take(','));
    return Take(']') ? std::optional(std::move(strings)) : std::nullopt;
  }

 private:
  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  std::string_view text_;
  std::size_t at_;
};

using Codemods = std::vector<std::pair<std::string, std::vector<std::string>>>;
using Replacements = std::vector<std::pair<std::string, std::string>>;

std::optional<Codemods> ReadCodemods(RawJson json) {
  Codemods codemods;
  const bool read = json.EachMember([&](const std::string& name) {
    std::optional<std::vector<std::string>> paths = json.RawStrings();
    if (paths) {
      codemods.emplace_back(name, std::move(*paths));
    }
    return paths.has_value();
  });
  return read ? std::optional(std::move(codemods)) : std::nullopt;
}

std::optional<Replacements> ReadReplacements(RawJson json) {
  Replacements replacements;
  const bool read = json.EachMember([&](const std::string& source) {
    const std::optional<std::string_view> target = json.RawString();
    if (target) {
      replacements.emplace_back(source, std::string(*target));
    }
    return target.has_value();
  });
  return read ? std::optional(std::move(replacements)) : std::nullopt;
}

// Where the value of each top-level member starts; the first of equal names
// counts.
std::map<std::string, std::size_t> TopLevelMembers(std::string_view text) {
  std::map<std::string, std::size_t> members;
  RawJson json(text, text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0);
  json.EachMember([&](const std::string& name) {
    json.Peek();
    members.try_emplace(name, json.Position());
    json.SkipValue();
    return true;
  });
  return members;
}

}  // namespace

Result<MigrationIndex> readMigrationIndex(std::string_view text) {
  if (text.size() > kMaxMigrationIndexBytes) {
    return Fail(fmt::format("the migration index is larger than {} KiB", kMaxMigrationIndexBytes / 1024));
  }
  if (Result<nlohmann::json> valid = text::json::ParseBounded(text); !valid) {
    return Fail(Error::Wrap("the migration index " + valid.error().Text(), valid.error()));
  }
  const std::map<std::string, std::size_t> members = TopLevelMembers(text);
  MigrationIndex index;
  const auto at = [&](const char* name) -> std::optional<RawJson> {
    const auto found = members.find(name);
    return found == members.end() ? std::nullopt : std::optional(RawJson(text, found->second));
  };

  std::optional<RawJson> member = at("codemods");
  std::optional<Codemods> codemods = member ? ReadCodemods(*member) : std::nullopt;
  if (!codemods) {
    return index;
  }
  index.codemods = std::move(*codemods);

  member = at("replacements");
  std::optional<Replacements> replacements = member ? ReadReplacements(*member) : std::nullopt;
  if (!replacements) {
    return index;
  }
  index.replacements = std::move(*replacements);

  member = at("deletions");
  std::optional<std::vector<std::string>> deletions = member ? member->RawStrings() : std::nullopt;
  if (deletions) {
    index.deletions = std::move(*deletions);
  }
  return index;
}

}  // namespace velm::project
