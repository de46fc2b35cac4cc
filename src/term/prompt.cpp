/*
 * Asks a question on a pair of descriptors and repeats it until the answer is accepted. Each
 * public question builds a prompt and an interpreting function and hands both to Ask, which reads
 * through LineEditor when the input is a terminal and through ReadScriptedLine otherwise.
 * LineEditor takes one key at a time, applies it to a list of characters and a cursor, and then
 * shows the result. A read or write failure ends the question, while a failure from the
 * interpreting function is printed and starts another round.
 */
#include "term/prompt.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "platform/files.hpp"
#include "platform/terminal.hpp"

namespace velm::term::prompt {
namespace {

// A control key sends its letter's place in the alphabet: K is the eleventh letter, so Ctrl+K
// arrives as 0x0B.
constexpr char kCtrlA = 0x01;
constexpr char kCtrlB = 0x02;
constexpr char kCtrlC = 0x03;
constexpr char kCtrlD = 0x04;
constexpr char kCtrlE = 0x05;
constexpr char kCtrlF = 0x06;
constexpr char kBackspace = 0x08;
constexpr char kCtrlK = 0x0B;
constexpr char kCtrlU = 0x15;
constexpr char kEscape = 0x1B;
constexpr char kDelete = 0x7F;

// A question left without an answer still ends its line, so whatever is
// printed next starts on a line of its own.
void EndTheLine(Console console) {
  static_cast<void>(platform::WriteAll(console.out, "\n"));
}

// One byte, or EndOfInputError when the input is closed.
Result<char> ReadByte(int fd) {
  char byte = 0;
  Result<std::size_t> got = platform::ReadSome(fd, &byte, 1, "reading the answer");
  if (!got) {
    return Fail(got.error());
  }
  if (*got == 0) {
    return Fail(EndOfInputError);
  }
  return byte;
}

enum class Echo { Plain, Masked };

// The answer being typed, one UTF-8 character per element.
class LineEditor {
 public:
  LineEditor(Console console, std::string prompt, Echo echo)
      : console_(console),
        redraws_(platform::IsTerminal(console.out)),
        prompt_(std::move(prompt)),
        echo_(echo) {}

  // Shows the prompt before the first read, then alternates between one key and one redraw. Enter
  // counts as carriage return or line feed, since an untranslated terminal sends the former.
  Result<std::string> Read() {
    if (Status shown = Redraw(); !shown) {
      return Fail(shown.error());
    }
    for (;;) {
      Result<char> byte = ReadByte(console_.in);
      if (!byte) {
        EndTheLine(console_);
        return Fail(byte.error());
      }
      if (*byte == '\r' || *byte == '\n') {
        return Finish();
      }
      Result<bool> handled = Handle(*byte);
      if (!handled) {
        EndTheLine(console_);
        return Fail(handled.error());
      }
      if (Status shown = Redraw(); !shown) {
        return Fail(shown.error());
      }
    }
  }

 private:
  // Success is always true, even for a key that changes nothing, so Read needs to look only for a
  // failure.
  Result<bool> Handle(char byte) {
    switch (byte) {
      case kCtrlC:
        return Fail(InterruptError);
      case kCtrlD:
        // With text on the line, Ctrl+D deletes the character under the cursor instead of ending
        // the input.
        if (chars_.empty()) {
          return Fail(EndOfInputError);
        }
        return DeleteAtCursor();
      case kCtrlA:
        cursor_ = 0;
        return true;
      case kCtrlE:
        cursor_ = chars_.size();
        return true;
      case kCtrlB:
        return MoveLeft();
      case kCtrlF:
        return MoveRight();
      case kCtrlU:
        return KillToStart();
      case kCtrlK:
        // The cursor is never past the end, so this can only shorten the list: everything from the
        // cursor on goes.
        chars_.resize(cursor_);
        return true;
      case kBackspace:
      case kDelete:
        return DeleteBeforeCursor();
      case kEscape:
        return HandleEscape();
      default:
        break;
    }
    // Without the cast, bytes above 0x7F would be negative where char is signed: 0xC3 would
    // compare as -61 and be dropped as a control key.
    if (static_cast<unsigned char>(byte) < 0x20) {
      return true;  // other control keys do nothing
    }
    return Insert(byte);
  }

  Result<bool> Insert(char lead) {
    std::string character(1, lead);
    // The rest of the character is read here, before any redraw, so half a character is never
    // shown or stored as an element.
    for (int rest = ContinuationBytes(lead); rest > 0; --rest) {
      Result<char> next = ReadByte(console_.in);
      if (!next) {
        return Fail(next.error());
      }
      character += *next;
    }
    chars_.insert(chars_.begin() + static_cast<std::ptrdiff_t>(cursor_), std::move(character));
    ++cursor_;
    return true;
  }

  // The lead byte tells how many bytes follow: 0xE2, which starts the euro sign, gives 2, and an
  // ASCII letter gives 0.
  static int ContinuationBytes(char lead) {
    const auto byte = static_cast<unsigned char>(lead);
    if (byte >= 0xF0) {
      return 3;
    }
    if (byte >= 0xE0) {
      return 2;
    }
    return byte >= 0xC0 ? 1 : 0;
  }

  // Arrow, home, end and delete keys: ESC "[" or ESC "O", parameters, a final byte.
  Result<bool> HandleEscape() {
    Result<char> kind = ReadByte(console_.in);
    if (!kind) {
      return Fail(kind.error());
    }
    // Any other byte after Escape is swallowed with it, so Alt+B, sent as ESC b, inserts nothing.
    if (*kind != '[' && *kind != 'O') {
      return true;
    }
    std::string parameters;
    for (;;) {
      Result<char> next = ReadByte(console_.in);
      if (!next) {
        return Fail(next.error());
      }
      // Digits and semicolons lie below 0x40 and are collected. ESC [ 3 ~ therefore ends here with
      // the parameters "3" and the final byte '~'.
      if (*next >= 0x40 && *next <= 0x7E) {
        return ApplyEscape(parameters, *next);
      }
      parameters += *next;
    }
  }

  // The letters act whatever the parameters are, so Ctrl+Left, sent as ESC [ 1;5 D, moves one
  // character. For '~' the parameter names the key, and an unknown sequence is consumed without
  // effect.
  Result<bool> ApplyEscape(const std::string& parameters, char final) {
    switch (final) {
      case 'D':
        return MoveLeft();
      case 'C':
        return MoveRight();
      case 'H':
        cursor_ = 0;
        return true;
      case 'F':
        cursor_ = chars_.size();
        return true;
      case '~':
        break;
      default:
        return true;
    }
    if (parameters == "1" || parameters == "7") {
      cursor_ = 0;
    } else if (parameters == "4" || parameters == "8") {
      cursor_ = chars_.size();
    } else if (parameters == "3") {
      return DeleteAtCursor();
    }
    return true;
  }

  bool MoveLeft() {
    cursor_ -= cursor_ > 0 ? 1 : 0;
    return true;
  }
  bool MoveRight() {
    cursor_ += cursor_ < chars_.size() ? 1 : 0;
    return true;
  }
  bool DeleteBeforeCursor() {
    if (cursor_ > 0) {
      // The cursor steps back first and the character there is erased: in "abc" with the cursor at
      // 2, "b" goes and the cursor stays at 1.
      chars_.erase(chars_.begin() + static_cast<std::ptrdiff_t>(--cursor_));
    }
    return true;
  }
  bool DeleteAtCursor() {
    if (cursor_ < chars_.size()) {
      chars_.erase(chars_.begin() + static_cast<std::ptrdiff_t>(cursor_));
    }
    return true;
  }
  bool KillToStart() {
    chars_.erase(chars_.begin(), chars_.begin() + static_cast<std::ptrdiff_t>(cursor_));
    cursor_ = 0;
    return true;
  }

  // Masking gives one star per character, not per byte, so the cursor arithmetic in Redraw holds
  // for both kinds of echo.
  [[nodiscard]] std::string Shown() const {
    if (echo_ == Echo::Masked) {
      return std::string(chars_.size(), '*');
    }
    std::string text;
    for (const std::string& character : chars_) {
      text += character;
    }
    return text;
  }

  // The whole line again, one write, with the cursor put back in place.
  // Where the answer is typed on a terminal but shown elsewhere (a pipe, a
  // file), nothing is redrawn: the prompt once, then the answer as given.
  Status Redraw() {
    if (!redraws_) {
      return promptShown_ ? Status{} : ShowPromptOnce();
    }
    std::string line = "\r\x1b[2K" + prompt_ + Shown();
    // Writing the line leaves the cursor at its end, so it moves back: five characters with the
    // cursor at 2 give 3. Zero must be skipped, because terminals take a count of 0 as 1.
    if (const std::size_t back = chars_.size() - cursor_; back > 0) {
      line += fmt::format("\x1b[{}D", back);
    }
    return platform::WriteAll(console_.out, line);
  }

  Status ShowPromptOnce() {
    promptShown_ = true;
    return platform::WriteAll(console_.out, prompt_);
  }

  Result<std::string> Finish() {
    cursor_ = chars_.size();
    if (Status shown = redraws_ ? Redraw() : platform::WriteAll(console_.out, Shown()); !shown) {
      return Fail(shown.error());
    }
    if (Status ended = platform::WriteAll(console_.out, "\n"); !ended) {
      return Fail(ended.error());
    }
    // Built from the characters themselves, because Shown would return stars for a masked answer.
    std::string answer;
    for (const std::string& character : chars_) {
      answer += character;
    }
    return answer;
  }

  Console console_;
  const bool redraws_;
  bool promptShown_ = false;
  std::string prompt_;
  Echo echo_;
  std::vector<std::string> chars_;
  // An index from 0 to chars_.size(), where the size means after the last character. Every edit
  // must keep this range, since iterators are formed from it without a check.
  std::size_t cursor_ = 0;
};

// One line from input that is not a terminal. A last line without a line
// feed still counts; nothing at all is the end of input.
Result<std::string> ReadScriptedLine(Console console, const std::string& prompt) {
  if (Status shown = platform::WriteAll(console.out, prompt); !shown) {
    return Fail(shown.error());
  }
  std::string line;
  for (;;) {
    Result<char> byte = ReadByte(console.in);
    if (!byte) {
      if (byte.error().Is(EndOfInputError) && !line.empty()) {
        break;
      }
      EndTheLine(console);
      return Fail(byte.error());
    }
    if (*byte == '\n') {
      break;
    }
    line += *byte;
  }
  // Lines ending in carriage return and line feed lose both: "yes\r\n" gives "yes".
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  // Nothing echoes a scripted answer, so the prompt's line is still open at this point.
  if (Status ended = platform::WriteAll(console.out, "\n"); !ended) {
    return Fail(ended.error());
  }
  return line;
}

// Turns a raw answer into the question's value, or the message to show
// before asking again.
using Interpret = std::function<Result<std::string>(const std::string&)>;

Result<std::string> Ask(Console console, const std::string& prompt, Echo echo, const Interpret& interpret) {
  // Declared outside the loop so that the one RawTerminal object lives through every round. It
  // stays empty for scripted input.
  std::unique_ptr<platform::RawTerminal> raw;
  const bool terminal = platform::IsTerminal(console.in);
  if (terminal) {
    Result<std::unique_ptr<platform::RawTerminal>> entered = platform::RawTerminal::Enter(console.in);
    if (!entered) {
      return Fail(entered.error());
    }
    raw = std::move(*entered);
  }
  for (;;) {
    // Each round starts with a new editor, so a rejected answer is not offered again for editing.
    // A scripted round takes the next line of input.
    Result<std::string> answer =
        terminal ? LineEditor(console, prompt, echo).Read() : ReadScriptedLine(console, prompt);
    if (!answer) {
      return answer;
    }
    Result<std::string> value = interpret(*answer);
    if (value) {
      return value;
    }
    if (Status shown = platform::WriteAll(console.out, "X " + value.error().Text() + "\n"); !shown) {
      return Fail(shown.error());
    }
  }
}

// The returned function refers to both arguments and does not copy them, so they must outlive it.
// The callers pass members of the question or a static string.
Interpret Validated(const Validator& validate, const std::string& defaultValue) {
  return [&validate, &defaultValue](const std::string& answer) -> Result<std::string> {
    // The default is put in before validation, so it must pass the validator too, or pressing
    // Enter asks the question again.
    const std::string value = answer.empty() ? defaultValue : answer;
    if (validate) {
      if (std::optional<Error> invalid = validate(value)) {
        return Fail(*invalid);
      }
    }
    return value;
  };
}

std::string Lowered(std::string text) {
  // The byte is taken as unsigned because std::tolower is undefined for negative values other than
  // EOF.
  std::ranges::transform(text, text.begin(), [](unsigned char byte) { return std::tolower(byte); });
  return text;
}

}  // namespace

Result<std::string> AskText(const TextQuestion& question, Console console) {
  std::string prompt = "? " + question.message + " ";
  if (!question.defaultValue.empty()) {
    prompt += "(" + question.defaultValue + ") ";
  }
  return Ask(console, prompt, Echo::Plain, Validated(question.validate, question.defaultValue));
}

Result<std::string> AskPassword(const PasswordQuestion& question, Console console) {
  static const std::string kNoDefault;
  return Ask(console, "? " + question.message + " ", Echo::Masked, Validated(question.validate, kNoDefault));
}

Result<bool> AskConfirm(const std::string& message, bool defaultValue, Console console) {
  const std::string prompt = "? " + message + (defaultValue ? " (Y/n) " : " (y/N) ");
  const auto yesOrNo = [defaultValue](const std::string& answer) -> Result<std::string> {
    const std::string word = Lowered(answer);
    if (word.empty()) {
      return defaultValue ? "yes" : "no";
    }
    if (word == "y" || word == "yes" || word == "n" || word == "no") {
      // Only the four accepted words get here, so the first letter settles it: "Y" was lowered to
      // "y" and becomes "yes".
      return word.substr(0, 1) == "y" ? "yes" : "no";
    }
    return Fail("Please answer yes or no");
  };
  Result<std::string> answer = Ask(console, prompt, Echo::Plain, yesOrNo);
  if (!answer) {
    return Fail(answer.error());
  }
  return *answer == "yes";
}

Error WhenInputEnded(const Error& failure, const std::string& askingFor, const std::string& answeredBy) {
  // An interrupt passes through unchanged, so a caller can still recognise it.
  if (!failure.Is(EndOfInputError)) {
    return failure;
  }
  return Error::Wrap(fmt::format("Cannot ask for {}: the input has ended. {}", askingFor, answeredBy),
                     failure);
}

}  // namespace velm::term::prompt
