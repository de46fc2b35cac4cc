#pragma once
// Questions asked on the console: a text with a default, a masked text and a
// yes/no. On a terminal the answer is edited like a shell line; otherwise one
// line is read per question, so scripted answers work.
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/error.hpp"

namespace velm::term::prompt {

// Ctrl+C at a question.
inline const Error InterruptError{"interrupt"};
// The input ended before an answer was given.
inline const Error EndOfInputError{"end of input"};

// Where questions are shown and answers read.
struct Console {
  int in = STDIN_FILENO;
  int out = STDOUT_FILENO;
};

// An error to show before asking again, or none to accept the answer.
using Validator = std::function<std::optional<Error>(const std::string&)>;

struct TextQuestion {
  std::string message;
  std::string defaultValue;  // taken when the answer is empty
  Validator validate;        // may be empty
};

struct PasswordQuestion {
  std::string message;
  Validator validate;  // may be empty
};

Result<std::string> AskText(const TextQuestion& question, Console console = {});
// Typed characters show as "*".
Result<std::string> AskPassword(const PasswordQuestion& question, Console console = {});
// "y"/"yes" or "n"/"no" in any case; an empty answer takes the default.
Result<bool> AskConfirm(const std::string& message, bool defaultValue, Console console = {});

// `failure` as the developer should read it: a question that could not be
// asked because the input had ended names what it was for and what answers it
// instead ("Cannot ask for the product name: the input has ended. Give it
// with --product-name."). Any other failure is returned as it is.
Error WhenInputEnded(const Error& failure, const std::string& askingFor, const std::string& answeredBy);

}  // namespace velm::term::prompt
