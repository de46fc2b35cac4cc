#pragma once
// The one process-wide logger. A line is the bare message and a line feed on
// standard output: logging is how velm prints its user-facing lines, and the
// level only decides whether a line is printed and whether the process ends.
#include <fmt/format.h>
#include <fmt/printf.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/error.hpp"

namespace velm::core {

enum class LogLevel { Trace, Debug, Info, Warning, Error, Fatal };

namespace logging {

// Operands in their default textual form; an Error prints its text.
template <class T>
std::string Operand(const T& value) {
  if constexpr (std::is_same_v<T, Error>) {
    return value.Text();
  } else {
    return fmt::format("{}", value);
  }
}

template <class... Args>
std::string JoinOperands(const Args&... args) {
  std::string line;
  bool first = true;
  ((line += (first ? "" : " "), line += Operand(args), first = false), ...);
  return line;
}

}  // namespace logging

class Logger {
 public:
  // Writes one entry: the message and "\n", in a single write under the
  // logger's lock. Fatal entries end the process with exit code 1 at once.
  static void Write(LogLevel level, std::string_view message);

  // The operands separated by single spaces.
  template <class... Args>
  static void Println(const Args&... args) {
    Write(LogLevel::Info, logging::JoinOperands(args...));
  }
  // printf-style formatting.
  template <class... Args>
  static void Printf(std::string_view format, const Args&... args) {
    Write(LogLevel::Info, fmt::sprintf(format, args...));
  }
  template <class... Args>
  static void Errorln(const Args&... args) {
    Write(LogLevel::Error, logging::JoinOperands(args...));
  }
  template <class... Args>
  [[noreturn]] static void Fatalln(const Args&... args) {
    Write(LogLevel::Fatal, logging::JoinOperands(args...));
    Unreachable();
  }
  template <class... Args>
  static void Debugln(const Args&... args) {
    Write(LogLevel::Debug, logging::JoinOperands(args...));
  }

  // Raw text on the logger's output, as it stands (help texts, scripts).
  static void Print(std::string_view text);

  // Tests point the logger at another descriptor (a pipe, a file).
  static void RedirectForTesting(int fd);

 private:
  [[noreturn]] static void Unreachable();
};

}  // namespace velm::core
