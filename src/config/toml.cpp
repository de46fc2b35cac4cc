// TOML: toml++ parses and writes; velm bounds the nesting first and flattens.
#include <fmt/format.h>

#include <sstream>
#include <vector>

#include <toml++/toml.h>

#include "config/formats.hpp"

namespace velm::config::formats {
namespace {

// toml++ limits nested arrays and inline tables, but not the tables that
// dotted keys and table headers open: "a.a.a…" 100,000 times deep overflows
// the stack while parsing. This scan bounds how deep the tables any
// statement opens can lie, before the text reaches the library.
class TomlDepthScan {
 public:
  explicit TomlDepthScan(std::string_view text) : text_(text) {}

  Status Run() {
    while (at_ < text_.size()) {
      SkipBlanks();
      if (at_ == text_.size()) {
        break;
      }
      if (text_[at_] == '[') {
        Header();
      } else {
        Statement();
      }
      if (deepest_ > kMaxDepth) {
        return Fail(fmt::format("the TOML text is nested deeper than {} levels", kMaxDepth));
      }
    }
    return {};
  }

 private:
  bool LooksAt(std::string_view start) const { return text_.substr(at_).starts_with(start); }

  void SkipBlanks() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '#') {
        SkipComment();
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++at_;
      } else {
        return;
      }
    }
  }

  void SkipComment() {
    while (at_ < text_.size() && text_[at_] != '\n') {
      ++at_;
    }
  }

  // Any of the four string forms; a malformed one is left to the parser.
  void SkipString() {
    const char quote = text_[at_];
    const std::string_view triple = quote == '"' ? R"(""")" : "'''";
    const bool multiLine = LooksAt(triple);
    at_ += multiLine ? 3 : 1;
    while (at_ < text_.size()) {
      if (multiLine ? LooksAt(triple) : text_[at_] == quote) {
        at_ += multiLine ? 3 : 1;
        return;
      }
      if (!multiLine && text_[at_] == '\n') {
        return;
      }
      at_ += quote == '"' && text_[at_] == '\\' ? 2 : 1;
    }
  }

  void Note(std::size_t depth) { deepest_ = std::max(deepest_, depth); }

  // "[a.b]" or "[[a.b]]": where the statements below it lie.
  void Header() {
    const bool arrayOfTables = LooksAt("[[");
    std::size_t dots = 0;
    ++at_;
    while (at_ < text_.size() && text_[at_] != ']' && text_[at_] != '\n') {
      if (text_[at_] == '"' || text_[at_] == '\'') {
        SkipString();
        continue;
      }
      dots += text_[at_] == '.' ? 1 : 0;
      ++at_;
    }
    header_ = dots + 1 + (arrayOfTables ? 1 : 0);
    Note(header_);
    SkipComment();
  }

  // "key = value", where the value may open inline tables and arrays, over
  // several lines for arrays.
  void Statement() {
    struct Open {
      char bracket;
      std::size_t keyDepth;  // of the member being read, for inline tables
    };
    std::vector<Open> open{{'\0', 0}};
    std::size_t depth = header_;
    std::size_t dots = 0;
    bool inKey = true;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '"' || c == '\'') {
        SkipString();
        continue;
      }
      if (c == '#') {
        SkipComment();
        continue;
      }
      if (c == '\n' && open.size() == 1) {
        return;
      }
      ++at_;
      if (inKey) {
        dots += c == '.' ? 1 : 0;
        if (c == '=') {
          open.back().keyDepth = dots + 1;
          depth += dots + 1;
          dots = 0;
          inKey = false;
        }
      } else if (c == '{' || c == '[') {
        open.push_back({c, 0});
        depth += 1;
        inKey = c == '{';
      } else if ((c == '}' || c == ']') && open.size() > 1) {
        depth -= open.back().keyDepth + 1;
        open.pop_back();
      } else if (c == ',' && open.back().bracket == '{') {
        depth -= open.back().keyDepth;
        open.back().keyDepth = 0;
        inKey = true;
      }
      Note(depth);
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t header_ = 0;
  std::size_t deepest_ = 0;
};

std::string TomlScalarText(const toml::node& node) {
  if (const auto* text = node.as_string()) {
    return text->get();
  }
  if (const auto* number = node.as_floating_point()) {
    return fmt::format("{}", number->get());
  }
  std::ostringstream formatted;  // integers, booleans, dates and lists as TOML writes them
  node.visit([&formatted](const auto& value) { formatted << value; });
  return formatted.str();
}

// Recursion bounded by the scan.
void FlattenToml(const toml::node& node, const std::string& prefix, Settings& out) {
  if (const auto* table = node.as_table()) {
    for (const auto& [key, child] : *table) {
      FlattenToml(child, JoinKey(prefix, key.str()), out);
    }
    return;
  }
  out[prefix] = TomlScalarText(node);
}

Result<toml::table> ParseDocument(const std::string& text) {
  if (Status scanned = TomlDepthScan(text).Run(); !scanned) {
    return Fail(scanned.error());
  }
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    std::ostringstream where;
    where << error.source().begin;
    return Fail(fmt::format("the TOML text is malformed at {}: {}", where.str(), error.description()));
  }
}

}  // namespace

Result<Settings> ParseToml(const std::string& text) {
  Result<toml::table> document = ParseDocument(text);
  if (!document) {
    return Fail(document.error());
  }
  Settings settings;
  FlattenToml(*document, "", settings);
  return settings;
}

Result<std::string> UpdateToml(const std::string& text, const Settings& changes) {
  Result<toml::table> document = ParseDocument(text);
  if (!document) {
    return Fail(document.error());
  }
  for (const auto& [key, value] : changes) {
    std::vector<std::string> names;
    for (const auto& [name, node] : *document) {
      if (LowerCase(name.str()) == key) {
        if (node.is_table()) {
          return Fail(HoldsAGroupError(key));
        }
        names.emplace_back(name.str());
      }
    }
    if (names.empty()) {
      names.push_back(key);
    }
    for (const std::string& name : names) {
      document->insert_or_assign(name, value);
    }
  }
  std::ostringstream written;
  written << *document << "\n";
  return written.str();
}

}  // namespace velm::config::formats
