/*
 * Renders double-brace templates in one forward pass. A loop alternates between copying literal
 * text and handling one action: the lexer finds where the action ends and which sides it trims,
 * then the writer checks its body and appends the field's value. Both work on views into the one
 * input text, so an error can turn a view back into an offset and from there into a line number.
 * Output gathers in a member that is moved out at the end, so an execution object is good for one
 * run, and the first error ends it.
 */
#include "project/text_template.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

namespace velm::project {
namespace {

constexpr std::string_view kOpen = "{{";
constexpr std::string_view kClose = "}}";
constexpr std::string_view kCommentOpen = "/*";
constexpr std::string_view kCommentClose = "*/";
// Matched only after a comment; an ordinary action finds its closing marker by looking at the end
// of its body.
constexpr std::string_view kTrimmingClose = "-}}";

// The double-brace convention's keywords: each one starts a construct these
// files have no use for, so each gets its own clear refusal.
constexpr std::array<std::string_view, 11> kKeywords = {
    "block", "break", "continue", "define", "else", "end", "if", "nil", "range", "template", "with"};

// White space as the trim markers understand it.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// All-blank input gives an empty view that still points into the text, so OffsetOf keeps working
// on the result.
std::string_view TrimBlanksLeft(std::string_view text) {
  const auto first = std::find_if_not(text.begin(), text.end(), IsBlank);
  return text.substr(static_cast<std::size_t>(first - text.begin()));
}

std::string_view TrimBlanksRight(std::string_view text) {
  // Searching from the back, rend() - last is the length to keep: 2 for "ab" followed by two
  // blanks.
  const auto last = std::find_if_not(text.rbegin(), text.rend(), IsBlank);
  return text.substr(0, static_cast<std::size_t>(text.rend() - last));
}

std::string_view LeadingIdentifier(std::string_view text) {
  const auto end = std::find_if_not(text.begin(), text.end(), IsIdentifierChar);
  return text.substr(0, static_cast<std::size_t>(end - text.begin()));
}

// A character quoted for an error message; bytes that are not printable
// ASCII are shown by value so the message stays one clean line.
std::string Describe(char c) {
  // Where char is signed, bytes from 0x80 up would be negative; as unsigned they compare and print
  // properly, so 0xC3 reads "byte 0xc3".
  const auto byte = static_cast<unsigned char>(c);
  if (byte > 0x20 && byte < 0x7f) {
    return fmt::format("\"{}\"", c);
  }
  return fmt::format("byte 0x{:02x}", byte);
}

// One action as found between its delimiters.
struct Action {
  std::string_view body;  // between the markers, blanks kept; empty for a comment
  std::size_t end = 0;    // just past the closing "}}"
  bool comment = false;
  bool trimBefore = false;
  bool trimAfter = false;
};

// Holds views and a reference, not copies, so the name, text and data must outlive it.
class Execution {
 public:
  Execution(std::string_view name, std::string_view text, const TemplateData& data)
      : name_(name), text_(text), data_(data) {}

  Result<std::string> Run() {
    if (text_.size() > kMaxTemplateBytes) {
      return Fail(fmt::format("template: {}: larger than {} bytes", name_, kMaxTemplateBytes));
    }
    std::size_t position = 0;
    bool trimNext = false;
    while (true) {
      const std::size_t open = text_.find(kOpen, position);
      std::string_view literal =
          text_.substr(position, open == std::string_view::npos ? open : open - position);
      // The previous action's trim is settled here, once its following text is known: "a {{- .X
      // -}} b" with X as "1" gives "a1b".
      if (trimNext) {
        literal = TrimBlanksLeft(literal);
      }
      if (open == std::string_view::npos) {
        out_ += literal;
        return std::move(out_);
      }
      Result<Action> action = Lex(open);
      if (!action) {
        return Fail(action.error());
      }
      // Only the literal is trimmed, not out_, so blanks at the end of a field value written
      // earlier stay.
      out_ += action->trimBefore ? TrimBlanksRight(literal) : literal;
      if (!action->comment) {
        if (Status written = WriteAction(action->body); !written) {
          return Fail(written.error());
        }
      }
      trimNext = action->trimAfter;
      // The end lies past the opening braces in each case, so the loop moves forward and finishes.
      position = action->end;
    }
  }

 private:
  Result<Action> Lex(std::size_t open) const {
    Action action;
    std::size_t cursor = open + kOpen.size();
    // Only the "-" is skipped, the blank stays. Without a blank the "-" remains in the body, and
    // "{{-3}}" is then refused as a constant.
    if (cursor + 1 < text_.size() && text_[cursor] == '-' && IsBlank(text_[cursor + 1])) {
      action.trimBefore = true;
      ++cursor;
    }
    // Comments are recognised before the search for "}}", because a comment may contain those
    // braces itself.
    const std::string_view content = TrimBlanksLeft(text_.substr(cursor));
    if (content.starts_with(kCommentOpen)) {
      return LexComment(action, OffsetOf(content), open);
    }
    const std::size_t close = text_.find(kClose, cursor);
    if (close == std::string_view::npos) {
      return Fail(ErrorAt(open, "unclosed action"));
    }
    std::string_view body = text_.substr(cursor, close - cursor);
    // A "{{" before the closing braces means this action was never closed
    // and the braces belong to the next one.
    if (body.find(kOpen) != std::string_view::npos) {
      return Fail(ErrorAt(open, "unclosed action"));
    }
    // The blank is required here too: "{{.X -}}" trims, while "{{.X-}}" keeps the "-" and
    // WriteField refuses it as an argument. The size check covers a body of one character.
    if (body.size() >= 2 && body.back() == '-' && IsBlank(body[body.size() - 2])) {
      action.trimAfter = true;
      body.remove_suffix(1);
    }
    action.body = body;
    action.end = close + kClose.size();
    return action;
  }

  Result<Action> LexComment(Action action, std::size_t commentStart, std::size_t open) const {
    const std::size_t commentEnd = text_.find(kCommentClose, commentStart + kCommentOpen.size());
    if (commentEnd == std::string_view::npos) {
      return Fail(ErrorAt(open, "unclosed comment"));
    }
    const std::string_view afterComment = text_.substr(commentEnd + kCommentClose.size());
    const std::string_view closing = TrimBlanksLeft(afterComment);
    action.comment = true;
    if (closing.starts_with(kClose)) {
      action.end = OffsetOf(closing) + kClose.size();
      return action;
    }
    if (closing.size() < afterComment.size() && closing.starts_with(kTrimmingClose)) {
      action.trimAfter = true;
      action.end = OffsetOf(closing) + kTrimmingClose.size();
      return action;
    }
    return Fail(ErrorAt(commentEnd, "comment ends before closing delimiter"));
  }

  // Decides by the first character after trimming. Only a leading dot can write output; the other
  // branches choose which refusal to report.
  Status WriteAction(std::string_view rawBody) {
    const std::string_view body = TrimBlanksRight(TrimBlanksLeft(rawBody));
    if (body.empty()) {
      // The end of the raw body is used so that the line reported is that of the closing braces,
      // even when the blanks span several lines.
      return Fail(ErrorAt(OffsetOf(rawBody) + rawBody.size(), "unexpected \"}}\" in empty action"));
    }
    const char first = body.front();
    if (first == '.') {
      return WriteField(body);
    }
    if (first == '$') {
      return Fail(ErrorAt(body, "variables are not supported"));
    }
    if (first == '(') {
      return Fail(ErrorAt(body, "parenthesised expressions are not supported"));
    }
    // Digits count as identifier characters, so they are excluded here to let "3x" reach the
    // constants message below.
    if (IsIdentifierChar(first) && !IsDigit(first)) {
      return Fail(ErrorAt(body, RefuseWord(LeadingIdentifier(body))));
    }
    if (IsDigit(first) || first == '"' || first == '\'' || first == '`' || first == '-' || first == '+') {
      return Fail(ErrorAt(body, "constants are not supported"));
    }
    return Fail(ErrorAt(body, fmt::format("unexpected {} in action", Describe(first))));
  }

  // Compares the whole word, so "if" is reported as a keyword but "iffy" as a function.
  static std::string RefuseWord(std::string_view word) {
    if (std::find(kKeywords.begin(), kKeywords.end(), word) != kKeywords.end()) {
      return fmt::format("keyword \"{}\" is not supported", word);
    }
    if (word == "true" || word == "false") {
      return "constants are not supported";
    }
    return fmt::format("function \"{}\" is not supported", word);
  }

  // `field` starts with the dot.
  Status WriteField(std::string_view field) {
    const std::string_view afterDot = field.substr(1);
    const std::string_view name = LeadingIdentifier(afterDot);
    if (name.empty()) {
      return Fail(ErrorAt(field, "a field name must follow the dot, as in .Registry"));
    }
    const std::string_view afterName = afterDot.substr(name.size());
    // Tested before blanks are trimmed: ".A.B" is a field chain, while ".A .B" falls through to
    // the arguments error.
    if (afterName.starts_with('.')) {
      return Fail(ErrorAt(afterName, "field chains are not supported"));
    }
    const std::string_view rest = TrimBlanksLeft(afterName);
    if (rest.starts_with('|')) {
      return Fail(ErrorAt(rest, "pipelines are not supported"));
    }
    if (!rest.empty()) {
      return Fail(ErrorAt(rest, fmt::format("arguments after .{} are not supported", name)));
    }
    const auto found = data_.find(name);
    if (found == data_.end()) {
      return Fail(ErrorAt(field, fmt::format("unknown field \".{}\"", name)));
    }
    // The value is appended as it is and not scanned again, so a "{{" inside it stays plain text.
    out_ += found->second;
    return {};
  }

  // Every view handled here lies inside text_.
  std::size_t OffsetOf(std::string_view part) const {
    return static_cast<std::size_t>(part.data() - text_.data());
  }

  Error ErrorAt(std::size_t offset, std::string_view what) const {
    const auto newlines =
        std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
    return Error(fmt::format("template: {}:{}: {}", name_, newlines + 1, what));
  }

  Error ErrorAt(std::string_view part, std::string_view what) const { return ErrorAt(OffsetOf(part), what); }

  std::string_view name_;
  std::string_view text_;
  const TemplateData& data_;
  std::string out_;
};

}  // namespace

Result<std::string> RenderTextTemplate(std::string_view templateName, std::string_view text,
                                       const TemplateData& data) {
  return Execution(templateName, text, data).Run();
}

Result<std::string> RenderRegistrySettings(const RegistrySettingsFile& file, std::string_view text,
                                           const std::string& registry) {
  // The map has this one field, so a settings file naming another field fails as unknown.
  return RenderTextTemplate(file.templateName, text, {{"Registry", registry}});
}

}  // namespace velm::project
