// The line-based formats: Java-style properties, dotenv and INI. No library on
// the system reads them, and each is small enough to read by hand.
#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <vector>

#include "core/config_formats.hpp"

namespace velm::core::config::formats {
namespace {

// The lines are views into `text`, which must outlive them. Blank lines are kept so that an index
// still matches its line number, while a final newline adds no extra line: "a\r\n\nb\n" gives "a",
// "" and "b".
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    // The last line may have no newline. There end + 1 would wrap round to 0, remove nothing and
    // loop for ever, so the rest is dropped whole.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

Error LineError(std::size_t index, std::string_view problem) {
  return Error(fmt::format("line {}: {}", index + 1, problem));
}

std::string_view TrimLeft(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\f");
  return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

// --- properties --------------------------------------------------------------

void AppendUtf8(std::string& out, std::uint32_t codePoint) {
  // One, two or three bytes, by size. 0xE9 takes the two-byte branch: 0xC0 | 3 gives 0xC3, and
  // 0x80 | 0x29 gives 0xA9.
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

Result<std::string> UnescapeProperty(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash with nothing after it escapes nothing and is kept as it stands.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char escaped = text[++i];
    switch (escaped) {
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 'f':
        out += '\f';
        break;
      case 'u': {
        std::uint32_t codePoint = 0;
        // Near the end of the text substr returns fewer than four characters, hence the size check
        // below. The check on `end` refuses digits that stop early: "12G4" parses as 0x12 but
        // leaves `end` at the G.
        const std::string_view digits = text.substr(i + 1, 4);
        const auto [end, problem] =
            std::from_chars(digits.data(), digits.data() + digits.size(), codePoint, 16);
        if (digits.size() != 4 || problem != std::errc() || end != digits.data() + digits.size()) {
          return Fail("malformed \\uXXXX escape");
        }
        AppendUtf8(out, codePoint);
        // Leaves i on the last digit; the loop's own ++i then steps to the next character.
        i += 4;
        break;
      }
      default:
        out += escaped;  // "\=", "\:", "\ ", "\\" and friends stand for the character
    }
  }
  return out;
}

// A line continues on the next one when it ends in an odd number of backslashes.
bool ContinuesOnNextLine(std::string_view line) {
  // Pairs are escaped backslashes, so two at the end of a line are text and a third one continues
  // it. The size test comes first, which keeps the index from wrapping on a line of nothing but
  // backslashes.
  std::size_t backslashes = 0;
  while (backslashes < line.size() && line[line.size() - 1 - backslashes] == '\\') {
    ++backslashes;
  }
  return backslashes % 2 == 1;
}

// Where the key ends: the first separator ("=", ":" or blank) not escaped.
std::size_t PropertyKeyEnd(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\') {
      // Steps over the escaped character, so `a\=b=c` ends its key at index 4, the second "=".
      // After a backslash in last place i passes the end, and the whole line is the key.
      ++i;
    } else if (line[i] == '=' || line[i] == ':' || line[i] == ' ' || line[i] == '\t' || line[i] == '\f') {
      return i;
    }
  }
  return line.size();
}

// Blanks, then at most one "=" or ":", then more blanks part the key from the value. "a b", "a=b"
// and "a : b" therefore mean the same, and "a==b" has the value "=b".
Status AddProperty(std::string_view line, Settings& out) {
  const std::size_t keyEnd = PropertyKeyEnd(line);
  std::string_view rest = TrimLeft(line.substr(keyEnd));
  if (!rest.empty() && (rest.front() == '=' || rest.front() == ':')) {
    rest = TrimLeft(rest.substr(1));
  }
  // Unescaping has to follow the split: done earlier, an escaped "=" in the key would look like
  // the separator.
  Result<std::string> key = UnescapeProperty(line.substr(0, keyEnd));
  Result<std::string> value = UnescapeProperty(rest);
  if (!key || !value) {
    return Fail(!key ? key.error() : value.error());
  }
  // Lowered after unescaping, so keys that differ only in case share one entry and the last one in
  // the text wins.
  out[LowerCase(*key)] = *value;
  return {};
}

// --- dotenv ------------------------------------------------------------------

struct QuotedValue {
  std::string value;
  std::string_view after;  // what follows the closing quote
};

// `text` must not be empty, since its first character is taken as the quote to look for. Backslash
// escapes work only between double quotes; between single quotes a backslash is an ordinary
// character. `"a\"b" # x` gives the value `a"b` and leaves ` # x` in `after`.
Result<QuotedValue> ReadQuoted(std::string_view text) {
  const char quote = text.front();
  QuotedValue read;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == quote) {
      read.after = text.substr(i + 1);
      return read;
    }
    if (quote == '"' && text[i] == '\\' && i + 1 < text.size()) {
      const char escaped = text[++i];
      read.value += escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped == 't' ? '\t' : escaped;
    } else {
      read.value += text[i];
    }
  }
  return Fail("unterminated quoted value");
}

Result<std::string> DotenvValue(std::string_view text) {
  if (!text.empty() && (text.front() == '"' || text.front() == '\'')) {
    Result<QuotedValue> quoted = ReadQuoted(text);
    if (!quoted) {
      return Fail(quoted.error());
    }
    const std::string_view after = TrimLeft(quoted->after);
    // Only a comment may follow the closing quote, and here the "#" needs no blank before it.
    if (!after.empty() && after.front() != '#') {
      return Fail("unexpected text after the quoted value");
    }
    return std::move(quoted->value);
  }
  // Unquoted, a "#" starts a comment only after a blank: "a#b" is a value.
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '#' && (text[i - 1] == ' ' || text[i - 1] == '\t')) {
      text = text.substr(0, i);
      break;
    }
  }
  return std::string(Trim(text));
}

Status AddDotenvLine(std::string_view line, Settings& out) {
  // The keyword counts only with a blank behind it, so "export A=1" sets "a" while "exported=1"
  // keeps its whole key.
  for (const std::string_view keyword : {"export ", "export\t"}) {
    if (line.starts_with(keyword)) {
      line = TrimLeft(line.substr(keyword.size()));
    }
  }
  const std::size_t equals = line.find('=');
  const std::string_view key = Trim(line.substr(0, equals));
  // Without "=" the key above is the whole line. This test must come before equals + 1 is used,
  // because npos + 1 is 0 and would make the whole line the value.
  if (equals == std::string_view::npos || key.empty()) {
    return Fail("expected KEY=value");
  }
  Result<std::string> value = DotenvValue(TrimLeft(line.substr(equals + 1)));
  if (!value) {
    return Fail(value.error());
  }
  out[LowerCase(key)] = std::move(*value);
  return {};
}

// --- INI ---------------------------------------------------------------------

std::string_view Unquote(std::string_view value) {
  // Needs two characters, or a lone quote would count as both the opening and the closing one.
  // What stands between the quotes is taken literally, with no escapes.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// The caller passes a trimmed line that starts with "[". With the "]" checked it holds at least
// two characters, so size() - 2 cannot wrap. "[ Server ]" gives "server"; "[]" gives an empty
// name, which returns to top-level keys.
Result<std::string> IniSection(std::string_view line) {
  if (line.back() != ']') {
    return Fail("a section header must end with \"]\"");
  }
  return LowerCase(Trim(line.substr(1, line.size() - 2)));
}

Status AddIniEntry(std::string_view line, const std::string& section, Settings& out) {
  const std::size_t separator = line.find_first_of("=:");
  const std::string_view key = Trim(line.substr(0, separator));
  if (separator == std::string_view::npos || key.empty()) {
    return Fail("expected key = value");
  }
  out[JoinKey(section, key)] = std::string(Unquote(Trim(line.substr(separator + 1))));
  return {};
}

}  // namespace

Result<Settings> ParseProperties(const std::string& text) {
  const std::vector<std::string_view> lines = SplitLines(text);
  Settings settings;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Joining moves i forward, so the starting line is remembered and an error names the line
    // where the entry begins.
    const std::size_t first = i;
    std::string_view physical = TrimLeft(lines[i]);
    // Tested only on the first line of an entry; a continuation line that starts with "#" is
    // joined to the value.
    if (physical.empty() || physical.front() == '#' || physical.front() == '!') {
      continue;
    }
    std::string logical(physical);
    // Each round drops the final backslash and the next line's indentation: `a=1,\` followed by `
    // 2` becomes "a=1,2".
    while (ContinuesOnNextLine(logical) && i + 1 < lines.size()) {
      logical.pop_back();
      logical += TrimLeft(lines[++i]);
    }
    if (ContinuesOnNextLine(logical)) {
      logical.pop_back();  // a continuation at the very end joins nothing
    }
    if (Status added = AddProperty(logical, settings); !added) {
      return Fail(LineError(first, added.error().Text()));
    }
  }
  return settings;
}

// Each line stands alone, so a quoted value must close on the line it opens. The first bad line
// ends the parse with its number, and no settings are returned.
Result<Settings> ParseDotenv(const std::string& text) {
  const std::vector<std::string_view> lines = SplitLines(text);
  Settings settings;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = TrimLeft(lines[i]);
    if (line.empty() || line.front() == '#') {
      continue;
    }
    if (Status added = AddDotenvLine(line, settings); !added) {
      return Fail(LineError(i, added.error().Text()));
    }
  }
  return settings;
}

Result<Settings> ParseIni(const std::string& text) {
  const std::vector<std::string_view> lines = SplitLines(text);
  Settings settings;
  std::string section;  // keys before the first section are top-level keys
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Trimmed at both ends, as IniSection expects the "]" to be the last character.
    const std::string_view line = Trim(lines[i]);
    if (line.empty() || line.front() == ';' || line.front() == '#') {
      continue;
    }
    if (line.front() == '[') {
      Result<std::string> named = IniSection(line);
      if (!named) {
        return Fail(LineError(i, named.error().Text()));
      }
      // Replaces the section instead of nesting it. A header that appears twice adds to the same
      // keys, and later values win.
      section = std::move(*named);
    } else if (Status added = AddIniEntry(line, section, settings); !added) {
      return Fail(LineError(i, added.error().Text()));
    }
  }
  return settings;
}

}  // namespace velm::core::config::formats
