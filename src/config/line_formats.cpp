// The line-based formats: Java-style properties, dotenv and INI. No library on
// the system reads them, and each is small enough to read by hand. Edits
// replace only the lines of the settings they change, so comments, order and
// every other line stay as the user wrote them.
#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "config/formats.hpp"

namespace velm::config::formats {
namespace {

// Lines as the text holds them, "\r" of a "\r\n" ending included.
std::vector<std::string_view> SplitLines(std::string_view text) {
  // The views point into `text`, which has to outlive them. A final newline adds no empty line:
  // "a\nb\n" and "a\nb" both give two lines.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

std::string_view WithoutCarriageReturn(std::string_view line) {
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  return line;
}

// `index` counts from 0, the message from 1.
Error LineError(std::size_t index, std::string_view problem) {
  return Error(fmt::format("line {}: {}", index + 1, problem));
}

std::string_view TrimLeft(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\f");
  return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

// --- what the three formats share: settings with the lines that hold them ---

// A setting an editor may change: its lines, and the start of the first one
// that stays when only the value changes (the key and separator as written).
struct Entry {
  // Lower-cased, so it compares equal to the keys in `settings` and to lower-case keys in
  // `changes`.
  std::string key;
  std::size_t firstLine;
  // Inclusive; equal to firstLine unless a properties value continues over several lines.
  std::size_t lastLine;
  std::string keep;
};

struct LineDocument {
  Settings settings;
  // A key written twice has two entries here but one value in `settings`, that of the later line.
  std::vector<Entry> entries;
  std::size_t insertAt = 0;  // the line before which new settings go
};

// How a format writes a value, and the start of a new setting's line.
struct LineStyle {
  std::function<Result<std::string>(const std::string& value)> encode;
  std::function<std::string(const std::string& key)> newEntry;
};

// `document` must have been read from this same `text`, since its line numbers index the lines
// split again here. The edits are collected first and the text is built at the end, so a value
// that cannot be encoded fails the whole edit. The keys of `changes` have to be lower-case; one in
// another case matches no entry and is added as a new setting.
Result<std::string> EditLines(std::string_view text, const LineDocument& document, const Settings& changes,
                              const LineStyle& style) {
  const std::vector<std::string_view> lines = SplitLines(text);
  // One "\r\n" anywhere makes every line written here end that way.
  const std::string_view ending = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::map<std::size_t, std::string> replaced;  // first line of a setting -> its new line
  std::set<std::size_t> dropped;                // the rest of its lines
  std::set<std::string> found;
  // Each entry of a repeated key is rewritten, so whichever line a reader prefers holds the new
  // value.
  for (const Entry& entry : document.entries) {
    const auto change = changes.find(entry.key);
    if (change == changes.end()) {
      continue;
    }
    Result<std::string> value = style.encode(change->second);
    if (!value) {
      return Fail(value.error());
    }
    replaced[entry.firstLine] = entry.keep + *value;
    for (std::size_t line = entry.firstLine + 1; line <= entry.lastLine; ++line) {
      dropped.insert(line);
    }
    found.insert(entry.key);
  }
  // Changes that matched no entry become new lines, joined into one block that goes in at
  // insertAt.
  std::string added;
  for (const auto& [key, value] : changes) {
    if (found.contains(key)) {
      continue;
    }
    Result<std::string> encoded = style.encode(value);
    if (!encoded) {
      return Fail(encoded.error());
    }
    added += style.newEntry(key) + *encoded;
    added += ending;
  }
  std::string updated;
  // Runs one step past the last line, so that an insertAt equal to lines.size() still appends the
  // new settings, in an empty text too.
  for (std::size_t line = 0; line <= lines.size(); ++line) {
    if (line == document.insertAt) {
      updated += added;
    }
    if (line == lines.size()) {
      break;
    }
    if (const auto replacement = replaced.find(line); replacement != replaced.end()) {
      updated += replacement->second;
      updated += ending;
    } else if (!dropped.contains(line)) {
      updated += lines[line];
      // A last line without a newline gains one here, which keeps an appended setting from joining
      // it.
      updated += '\n';  // a kept line keeps its own "\r"
    }
  }
  return updated;
}

// --- properties --------------------------------------------------------------

void AppendUtf8(std::string& out, std::uint32_t codePoint) {
  // The caller passes the value of four hex digits, so 0xFFFF is the largest input. 0xE9 takes the
  // two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give the bytes C3 A9.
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
    // A backslash with nothing after it is kept as it stands.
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
        // `i` is at the "u", so i + 1 is at most text.size() and substr cannot throw; near the end
        // it returns fewer than four digits, which the check below refuses.
        const std::string_view digits = text.substr(i + 1, 4);
        const auto [end, problem] =
            std::from_chars(digits.data(), digits.data() + digits.size(), codePoint, 16);
        // from_chars stops without an error at the first character that is no hex digit, so "00g1"
        // is caught only by comparing `end`.
        if (digits.size() != 4 || problem != std::errc() || end != digits.data() + digits.size()) {
          return Fail("malformed \\uXXXX escape");
        }
        AppendUtf8(out, codePoint);
        // Skips the four digits; the loop's own ++i then leaves the last one behind.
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
  std::size_t backslashes = 0;
  while (backslashes < line.size() && line[line.size() - 1 - backslashes] == '\\') {
    ++backslashes;
  }
  // An even run is made of escaped backslashes: a line ending in two holds one literal backslash
  // and stops there.
  return backslashes % 2 == 1;
}

// Where the key ends: the first separator ("=", ":" or blank) not escaped.
std::size_t PropertyKeyEnd(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\') {
      // Steps over the escaped character: in "a\=b=c" the key ends at index 4, not 2.
      ++i;
    } else if (line[i] == '=' || line[i] == ':' || line[i] == ' ' || line[i] == '\t' || line[i] == '\f') {
      return i;
    }
  }
  // A line without a separator is all key, and its value reads as empty.
  return line.size();
}

struct PropertyLine {
  std::string key;
  std::string value;
  // Offset in the joined line of the value as written, before its escapes are resolved.
  std::size_t valueStart;
};

// Blanks around the separator are skipped, but only one "=" or ":" is taken, so "a==b" has the
// value "=b". For "a : b=c" the key ends at 1, the rest is "b=c", and valueStart is 7 - 3 = 4.
Result<PropertyLine> SplitProperty(std::string_view line) {
  const std::size_t keyEnd = PropertyKeyEnd(line);
  std::string_view rest = TrimLeft(line.substr(keyEnd));
  if (!rest.empty() && (rest.front() == '=' || rest.front() == ':')) {
    rest = TrimLeft(rest.substr(1));
  }
  // Escapes are resolved only after the split; done earlier, an escaped "=" in a key would look
  // like the separator.
  Result<std::string> key = UnescapeProperty(line.substr(0, keyEnd));
  Result<std::string> value = UnescapeProperty(rest);
  if (!key || !value) {
    return Fail(!key ? key.error() : value.error());
  }
  return PropertyLine{LowerCase(*key), std::move(*value), line.size() - rest.size()};
}

std::string EscapeProperty(std::string_view text, bool isKey) {
  std::string escaped;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\f':
        escaped += "\\f";
        break;
      default:
        // A blank would end a key or, leading a value, be taken for a separator.
        if ((c == ' ' && (isKey || i == 0)) ||
            (isKey && std::string_view("=:#!").find(c) != std::string_view::npos)) {
          // In a key, a bare "#" or "!" at the start would turn the line into a comment, and a
          // bare "=" or ":" would end the key early.
          escaped += '\\';
        }
        escaped += c;
    }
  }
  return escaped;
}

// Joins physical lines into logical ones and records which physical lines each setting covers, so
// that EditLines can replace them as a unit. Comments are recognised only where a logical line
// starts: a continuation line beginning with "#" belongs to the value.
Result<LineDocument> ReadProperties(const std::string& text) {
  const std::vector<std::string_view> lines = SplitLines(text);
  LineDocument document;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t first = i;
    std::string_view physical = TrimLeft(WithoutCarriageReturn(lines[i]));
    if (physical.empty() || physical.front() == '#' || physical.front() == '!') {
      continue;
    }
    std::string logical(physical);
    while (ContinuesOnNextLine(logical) && i + 1 < lines.size()) {
      // The joining backslash goes, and so does the next line's indentation: "a=1,\" followed by "
      // 2" reads as "a=1,2".
      logical.pop_back();
      logical += TrimLeft(WithoutCarriageReturn(lines[++i]));
    }
    if (ContinuesOnNextLine(logical)) {
      logical.pop_back();  // a continuation at the very end joins nothing
    }
    Result<PropertyLine> property = SplitProperty(logical);
    if (!property) {
      // Reported at the line where the setting starts, even if the bad escape is in a
      // continuation.
      return Fail(LineError(first, property.error().Text()));
    }
    // `keep` comes from the joined line, so a key split over several lines is written on one after
    // an edit, and indentation before the key is lost.
    document.entries.push_back({property->key, first, i, logical.substr(0, property->valueStart)});
    // A later line with the same key overrides the earlier one.
    document.settings[property->key] = std::move(property->value);
  }
  document.insertAt = lines.size();
  return document;
}

// --- dotenv ------------------------------------------------------------------

struct QuotedValue {
  std::string value;
  // Points into the text given to ReadQuoted, not into `value`.
  std::string_view after;  // what follows the closing quote
};

// `text` must start with the quote character, as DotenvValue checks. Escapes count only in double
// quotes; there an unknown one stands for its character, so "\$" gives "$". In single quotes a
// backslash is literal.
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
  // Only one line is passed in, so a quoted value that runs on to the next line ends here as well.
  return Fail("unterminated quoted value");
}

Result<std::string> DotenvValue(std::string_view text) {
  if (!text.empty() && (text.front() == '"' || text.front() == '\'')) {
    Result<QuotedValue> quoted = ReadQuoted(text);
    if (!quoted) {
      return Fail(quoted.error());
    }
    const std::string_view after = TrimLeft(quoted->after);
    // After the closing quote only blanks or a comment may follow; 'a'b is refused rather than
    // joined.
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
  // Trimming also removes the blank before a comment: "a b # note" gives "a b".
  return std::string(Trim(text));
}

// Single quotes take everything literally, in every dotenv reader; a value
// they cannot hold goes in double quotes with escapes.
Result<std::string> QuoteDotenv(const std::string& value) {
  if (value.find_first_of("'\n\r") == std::string::npos) {
    return "'" + value + "'";
  }
  std::string quoted = "\"";
  for (const char c : value) {
    // ReadQuoted takes the character after a backslash literally, so these two escapes undo
    // themselves on reading.
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '\n' || c == '\r') {
      // A real line break would split the setting, since the reader takes one line at a time.
      quoted += c == '\n' ? "\\n" : "\\r";
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

Status AddDotenvLine(std::string_view line, std::size_t index, LineDocument& document) {
  // Kept with any "export" in front, so that an edited line still has it.
  const std::string_view written = line;
  for (const std::string_view keyword : {"export ", "export\t"}) {
    if (line.starts_with(keyword)) {
      line = TrimLeft(line.substr(keyword.size()));
    }
  }
  const std::size_t equals = line.find('=');
  const std::string_view key = Trim(line.substr(0, equals));
  // A line without "=" passes substr whole as the key, so the missing separator is tested here as
  // well as an empty key.
  if (equals == std::string_view::npos || key.empty()) {
    return Fail("expected KEY=value");
  }
  Result<std::string> value = DotenvValue(TrimLeft(line.substr(equals + 1)));
  if (!value) {
    return Fail(value.error());
  }
  const std::string lowered = LowerCase(key);
  // The keyword holds no "=", so the first one in `written` is the one found above: "export A = x"
  // keeps "export A =".
  document.entries.push_back({lowered, index, index, std::string(written.substr(0, written.find('=') + 1))});
  document.settings[lowered] = std::move(*value);
  return {};
}

Result<LineDocument> ReadDotenv(const std::string& text) {
  const std::vector<std::string_view> lines = SplitLines(text);
  LineDocument document;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = TrimLeft(WithoutCarriageReturn(lines[i]));
    if (line.empty() || line.front() == '#') {
      continue;
    }
    if (Status added = AddDotenvLine(line, i, document); !added) {
      return Fail(LineError(i, added.error().Text()));
    }
  }
  document.insertAt = lines.size();
  return document;
}

// --- INI ---------------------------------------------------------------------

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// `line` must be trimmed and start with "[". A lone "[" fails the check on its last character, so
// size() - 2 cannot wrap below zero. "[ Server ]" gives "server", and "[]" gives the empty name,
// which makes the keys after it top-level again.
Result<std::string> IniSection(std::string_view line) {
  if (line.back() != ']') {
    return Fail("a section header must end with \"]\"");
  }
  return LowerCase(Trim(line.substr(1, line.size() - 2)));
}

Status AddIniEntry(std::string_view line, std::size_t index, const std::string& section,
                   LineDocument& document) {
  // Whichever of "=" and ":" comes first separates, so "url = a:b" keeps its colon in the value.
  const std::size_t separator = line.find_first_of("=:");
  const std::string_view key = Trim(line.substr(0, separator));
  if (separator == std::string_view::npos || key.empty()) {
    return Fail("expected key = value");
  }
  const std::string name = JoinKey(section, key);
  // The value is all the rest of the line: "a = b ; c" gives "b ; c".
  document.settings[name] = std::string(Unquote(Trim(line.substr(separator + 1))));
  if (section.empty()) {  // only top-level keys are velm's to change
    // With no value there is no start to find, so "key =" is kept as "key = " and the new value
    // follows a blank.
    const std::size_t valueStart = line.find_first_not_of(" \t", separator + 1);
    const std::string keep = valueStart == std::string_view::npos ? std::string(line) + " "
                                                                  : std::string(line.substr(0, valueStart));
    document.entries.push_back({name, index, index, keep});
    // Moves on with each top-level key, so new settings go right after the last one and stay out
    // of any section below.
    document.insertAt = index + 1;
  }
  return {};
}

Result<LineDocument> ReadIni(const std::string& text) {
  const std::vector<std::string_view> lines = SplitLines(text);
  LineDocument document;
  std::optional<std::size_t> firstSection;
  std::string section;  // keys before the first section are top-level keys
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view raw = WithoutCarriageReturn(lines[i]);
    const std::string_view line = Trim(raw);
    if (line.empty() || line.front() == ';' || line.front() == '#') {
      continue;
    }
    if (line.front() == '[') {
      Result<std::string> named = IniSection(line);
      if (!named) {
        return Fail(LineError(i, named.error().Text()));
      }
      section = std::move(*named);
      // value_or keeps the first header's line when later sections follow.
      firstSection = firstSection.value_or(i);
    } else if (Status added = AddIniEntry(raw, i, section, document); !added) {
      return Fail(LineError(i, added.error().Text()));
    }
  }
  // Without a top-level key, new settings go before the first section header; after it they would
  // read as keys of that section. Without a section they go at the end.
  if (document.entries.empty()) {
    document.insertAt = firstSection.value_or(lines.size());
  }
  return document;
}

// Quotes keep blanks at either end, and a value that is itself quoted.
Result<std::string> EncodeIni(const std::string& value) {
  // INI values are read one line at a time with no escapes, so a line break has no written form.
  if (value.find_first_of("\n\r") != std::string::npos) {
    return Fail("an INI file cannot hold a value of several lines");
  }
  const bool quoted =
      value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front();
  if (quoted || Trim(value).size() != value.size()) {
    // Unquote takes off just this outer pair: the value "a", quotes included, is written ""a"" and
    // reads back as "a".
    return "\"" + value + "\"";
  }
  return value;
}

}  // namespace

Result<Settings> ParseProperties(const std::string& text) {
  Result<LineDocument> document = ReadProperties(text);
  if (!document) {
    return Fail(document.error());
  }
  return std::move(document->settings);
}

Result<Settings> ParseDotenv(const std::string& text) {
  Result<LineDocument> document = ReadDotenv(text);
  if (!document) {
    return Fail(document.error());
  }
  return std::move(document->settings);
}

Result<Settings> ParseIni(const std::string& text) {
  Result<LineDocument> document = ReadIni(text);
  if (!document) {
    return Fail(document.error());
  }
  return std::move(document->settings);
}

// The three update functions share this path: read the text to find the lines of each setting,
// then let EditLines rewrite them in the format's style. A text that does not parse is refused, so
// nothing is edited around a broken line.
Result<std::string> UpdateProperties(const std::string& text, const Settings& changes) {
  Result<LineDocument> document = ReadProperties(text);
  if (!document) {
    return Fail(document.error());
  }
  const LineStyle style{
      .encode = [](const std::string& value) -> Result<std::string> { return EscapeProperty(value, false); },
      .newEntry = [](const std::string& key) { return EscapeProperty(key, true) + "="; },
  };
  return EditLines(text, *document, changes, style);
}

Result<std::string> UpdateDotenv(const std::string& text, const Settings& changes) {
  Result<LineDocument> document = ReadDotenv(text);
  if (!document) {
    return Fail(document.error());
  }
  const LineStyle style{
      .encode = QuoteDotenv,
      .newEntry =
          [](const std::string& key) {
            // Affects new settings only, since existing ones keep the key as written. Reading
            // lower-cases the name again, so it still matches.
            std::string upper = key;
            for (char& c : upper) {
              // toupper is undefined for negative values, which a plain char may hold for bytes
              // above 0x7F.
              c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            return upper + "=";
          },
  };
  return EditLines(text, *document, changes, style);
}

Result<std::string> UpdateIni(const std::string& text, const Settings& changes) {
  Result<LineDocument> document = ReadIni(text);
  if (!document) {
    return Fail(document.error());
  }
  // A value of several lines makes EncodeIni fail, and with it the whole update, the other changes
  // included.
  const LineStyle style{
      .encode = EncodeIni,
      .newEntry = [](const std::string& key) { return key + " = "; },
  };
  return EditLines(text, *document, changes, style);
}

}  // namespace velm::config::formats
