// HCL and tfvars: attributes holding text, numbers and booleans, and blocks
// (labelled or not) whose attributes flatten below the block's name. Lists and
// expressions are not settings velm has, and are refused rather than guessed.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>
#include <vector>

#include "config/formats.hpp"

namespace velm::config::formats {
namespace {

// A quoted string is Text and a bare one is Word. For Text the field text holds the unescaped
// content, so its length can differ from that of the range in the file.
struct Token {
  enum class Kind { Word, Text, Symbol, End } kind;
  std::string text;
  int line;
  std::size_t begin = 0;  // where it lies in the text: [begin, end)
  std::size_t end = 0;
};

bool IsWordCharacter(char c) {
  // The dot and the signs belong to words so that a number such as 1.5e+3 or -2 stays in one
  // piece, as do dotted names.
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.' || c == '+';
}

// Cuts the text into tokens in one pass, dropping blanks and comments. It keeps the line for error
// messages and byte positions for the editor. It only views the text, which must outlive it.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : text_(text) {}

  Result<std::vector<Token>> Run() {
    std::vector<Token> tokens;
    while (true) {
      if (Status skipped = SkipBlanksAndComments(); !skipped) {
        return Fail(skipped.error());
      }
      if (at_ == text_.size()) {
        // The list always ends with this token, which lets the parser look at the current token
        // without checking bounds.
        tokens.push_back({Token::Kind::End, "", line_, at_, at_});
        return tokens;
      }
      const std::size_t begin = at_;
      Result<Token> token = Next();
      if (!token) {
        return Fail(token.error());
      }
      // Taken around Next so that the range includes the quotes. In channel = "next" the value's
      // token is [10, 16) while its text is the four letters.
      token->begin = begin;
      token->end = at_;
      tokens.push_back(std::move(*token));
    }
  }

 private:
  Error Problem(std::string_view what) const { return Error(fmt::format("line {}: {}", line_, what)); }

  void Advance() {
    // The line is counted before moving on, so the caller must not be at the end of the text.
    line_ += text_[at_] == '\n' ? 1 : 0;
    ++at_;
  }

  bool LooksAt(std::string_view start) const { return text_.substr(at_).starts_with(start); }

  void SkipToLineEnd() {
    while (at_ < text_.size() && text_[at_] != '\n') {
      Advance();
    }
  }

  Status SkipBlockComment() {
    // By the time a missing end is noticed, line_ has reached the last line; the message should
    // name the one where the comment starts.
    const int opened = line_;
    while (at_ < text_.size() && !LooksAt("*/")) {
      Advance();
    }
    if (at_ == text_.size()) {
      return Fail(fmt::format("line {}: the comment is never closed", opened));
    }
    at_ += 2;
    return {};
  }

  Status SkipBlanksAndComments() {
    while (at_ < text_.size()) {
      if (std::isspace(static_cast<unsigned char>(text_[at_])) != 0) {
        Advance();
      } else if (LooksAt("#") || LooksAt("//")) {
        SkipToLineEnd();
      } else if (LooksAt("/*")) {
        if (Status skipped = SkipBlockComment(); !skipped) {
          return Fail(skipped.error());
        }
      } else {
        break;
      }
    }
    return {};
  }

  Result<Token> QuotedText() {
    Token token{Token::Kind::Text, "", line_};
    ++at_;  // the opening quote
    // A bare line break stops the loop as the end of the text does, so a forgotten quote is
    // reported on its own line instead of swallowing the rest of the file.
    while (at_ < text_.size() && text_[at_] != '"' && text_[at_] != '\n') {
      if (text_[at_] == '\\' && at_ + 1 < text_.size()) {
        const char escaped = text_[++at_];
        token.text += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped == 'r' ? '\r' : escaped;
      } else {
        token.text += text_[at_];
      }
      ++at_;
    }
    if (at_ == text_.size() || text_[at_] != '"') {
      return Fail(Problem("the text is never closed"));
    }
    ++at_;
    return token;
  }

  // Expects at_ to be on a character that is neither blank nor part of a comment; Run sees to
  // that.
  Result<Token> Next() {
    const char c = text_[at_];
    if (c == '"') {
      return QuotedText();
    }
    if (IsWordCharacter(c)) {
      Token token{Token::Kind::Word, "", line_};
      while (at_ < text_.size() && IsWordCharacter(text_[at_])) {
        token.text += text_[at_++];
      }
      return token;
    }
    if (std::string_view("={}:,").find(c) != std::string_view::npos) {
      ++at_;
      return Token{Token::Kind::Symbol, std::string(1, c), line_};
    }
    return Fail(Problem(fmt::format("unexpected \"{}\"", c)));
  }

  std::string_view text_;
  std::size_t at_ = 0;
  int line_ = 1;
};

bool IsNumber(const std::string& word) {
  // The whole word must be consumed: 1.5 is a number, 1.5x is not. A value out of range for a
  // double, such as 1e999, is not one either.
  double number = 0;
  const auto [end, problem] = std::from_chars(word.data(), word.data() + word.size(), number);
  return problem == std::errc() && end == word.data() + word.size();
}

// Where a top-level attribute's value lies, for an editor to replace it.
struct TopLevelValue {
  std::string key;
  std::size_t begin;
  std::size_t end;
};

// The result of one parse for two users: the reader takes the flat settings, while the editor
// needs the positions of the top-level values and the names it must not overwrite.
struct Document {
  Settings settings;
  std::vector<TopLevelValue> values;
  std::set<std::string> topLevelGroups;  // blocks and object values
};

// Recursive descent over the tokens: Body loops over the items of one level, Item reads a name and
// what follows it, and Value or a block leads back into Body with a longer prefix.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  Result<Document> Run() {
    if (Status parsed = Body("", /*closedByBrace=*/false); !parsed) {
      return Fail(parsed.error());
    }
    return std::move(document_);
  }

 private:
  // Stays in range because at_ only moves past tokens already seen to be something other than End.
  const Token& Peek() const { return tokens_[at_]; }
  bool PeekSymbol(std::string_view symbol) const {
    return Peek().kind == Token::Kind::Symbol && Peek().text == symbol;
  }
  Error Problem(std::string_view what) const { return Error(fmt::format("line {}: {}", Peek().line, what)); }

  // Recursion bounded by kMaxDepth.
  Status Body(const std::string& prefix, bool closedByBrace) {
    // Counts open braces, not blocks in total: 512 levels are accepted and the next is refused.
    // The count drops again at each closing brace, so blocks side by side do not add up.
    if (closedByBrace && ++depth_ > kMaxDepth) {
      return Fail(Problem(fmt::format("blocks are nested deeper than {} levels", kMaxDepth)));
    }
    while (true) {
      if (Peek().kind == Token::Kind::End) {
        return closedByBrace ? Fail(Problem("a block is never closed")) : Status{};
      }
      if (PeekSymbol("}")) {
        if (!closedByBrace) {
          return Fail(Problem("unexpected \"}\""));
        }
        ++at_;
        --depth_;
        return {};
      }
      if (PeekSymbol(",")) {  // separates the attributes of an object value
        ++at_;
        continue;
      }
      if (Status item = Item(prefix); !item) {
        return Fail(item.error());
      }
    }
  }

  // `key = value`, `key { ... }` or `key "label" ... { ... }`.
  Status Item(const std::string& prefix) {
    if (Peek().kind != Token::Kind::Word && Peek().kind != Token::Kind::Text) {
      return Fail(Problem("expected a name"));
    }
    std::string key = JoinKey(prefix, tokens_[at_++].text);
    if (PeekSymbol("=") || PeekSymbol(":")) {
      ++at_;
      return Value(prefix, key);
    }
    // Noted before the labels join the key: server "web" { port = 80 } makes "server" the group
    // and stores server.web.port as "80".
    if (prefix.empty()) {
      document_.topLevelGroups.insert(key);
    }
    while (Peek().kind == Token::Kind::Word || Peek().kind == Token::Kind::Text) {
      key = JoinKey(key, tokens_[at_++].text);  // block labels
    }
    if (!PeekSymbol("{")) {
      return Fail(Problem("expected \"=\" or a block"));
    }
    ++at_;
    return Body(key, /*closedByBrace=*/true);
  }

  Status Value(const std::string& prefix, const std::string& key) {
    const Token& token = Peek();
    if (token.kind == Token::Kind::Symbol && token.text == "{") {
      if (prefix.empty()) {
        document_.topLevelGroups.insert(key);
      }
      ++at_;
      return Body(key, /*closedByBrace=*/true);
    }
    // A bare word counts only as true, false or a number, so a reference or a function call is
    // refused here, as is a missing value at the end of the file.
    const bool scalar = token.kind == Token::Kind::Text ||
                        (token.kind == Token::Kind::Word &&
                         (token.text == "true" || token.text == "false" || IsNumber(token.text)));
    if (!scalar) {
      return Fail(Problem("only text, numbers, booleans and blocks are supported as values"));
    }
    // If a key is repeated, the last value wins. Numbers and booleans keep the spelling they have
    // in the file.
    document_.settings[key] = token.text;
    // Only top-level values are recorded, since the editor changes nothing below them. A repeated
    // key is recorded each time.
    if (prefix.empty()) {
      document_.values.push_back({key, token.begin, token.end});
    }
    ++at_;
    return {};
  }

  std::vector<Token> tokens_;
  std::size_t at_ = 0;
  std::size_t depth_ = 0;
  Document document_;
};

// Shared by reader and editor, so a file that cannot be read cannot be edited either. The
// positions in the result refer to exactly this text.
Result<Document> ParseDocument(const std::string& text) {
  Result<std::vector<Token>> tokens = Tokenizer(text).Run();
  if (!tokens) {
    return Fail(tokens.error());
  }
  return Parser(std::move(*tokens)).Run();
}

// The reader's escapes: a text never spans lines.
std::string Quoted(std::string_view value) {
  std::string quoted = "\"";
  for (const char c : value) {
    switch (c) {
      case '"':
      // Without the backslash a quote in the value would end the text early: a"b is written as
      // "a\"b".
      case '\\':
        quoted += '\\';
        quoted += c;
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        quoted += c;
    }
  }
  return quoted + "\"";
}

}  // namespace

Result<Settings> ParseHcl(const std::string& text) {
  Result<Document> document = ParseDocument(text);
  if (!document) {
    return Fail(document.error());
  }
  return std::move(document->settings);
}

Result<std::string> UpdateHcl(const std::string& text, const Settings& changes) {
  Result<Document> document = ParseDocument(text);
  if (!document) {
    return Fail(document.error());
  }
  // Edits go to a copy, so a refusal further down hands back no half-changed text.
  std::string updated = text;
  std::set<std::string> replaced;
  // From the last to the first, so that the earlier positions stay right.
  for (auto value = document->values.rbegin(); value != document->values.rend(); ++value) {
    // Names from the file are already lower case, so the keys of changes must be too in order to
    // match. Each occurrence of a repeated key is replaced, which leaves no old value to win on
    // the next read.
    if (const auto change = changes.find(value->key); change != changes.end()) {
      // The new value is always quoted, even over a number: 3 may become "4", which the reader
      // returns as the same text. A longer value shifts only what follows it, and that part is
      // already done.
      updated.replace(value->begin, value->end - value->begin, Quoted(change->second));
      replaced.insert(value->key);
    }
  }
  for (const auto& [key, value] : changes) {
    // Appending the key beside a block of the same name would give one name two meanings, so the
    // whole update is refused.
    if (document->topLevelGroups.contains(key)) {
      return Fail(HoldsAGroupError(key));
    }
    if (!replaced.contains(key)) {
      // Without this line break, an addition after a final comment line would become part of that
      // comment. An empty file gets no leading blank line.
      if (!updated.empty() && updated.back() != '\n') {
        updated += '\n';
      }
      // The end of the text is top level, as the parse has shown each block to be closed.
      updated += key + " = " + Quoted(value) + "\n";
    }
  }
  return updated;
}

}  // namespace velm::config::formats
