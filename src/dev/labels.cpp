/*
 * Makes the coloured process labels and strips escape sequences and outer white space from lines.
 * The two text functions copy into the caller's storage only when an escape byte is present.
 */
#include "dev/labels.hpp"

#include "term/sink.hpp"
#include "term/tasks.hpp"

namespace velm::dev {
namespace {

bool IsWhiteSpace(char byte) {
  // The range from tab to carriage return covers bytes 9 to 13, line feed included.
  return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

std::string_view ProcessName(char process) {
  switch (process) {
    case 'm':
      return "Window Manager";
    case 'r':
      return "Application";
    case 't':
      return "Transport Manager";
    case 'd':
      return "Shared Bundle";
    case 'e':
      return "Electron";
    default:
      // The empty name is how prettifyProcessString recognises an unknown letter.
      return {};
  }
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsWhiteSpace(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsWhiteSpace(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

std::string prettifyProcessString(char process, bool isError) {
  const std::string_view name = ProcessName(process);
  if (name.empty()) {
    return "Unknown";
  }
  return term::Paint(name, isError ? term::renderer::Colour::Red : term::renderer::Colour::Cyan) + ": ";
}

std::string_view cleanMessage(std::string_view message, std::string& storage) {
  if (message.find('\x1b') == std::string_view::npos) {
    return Trimmed(message);
  }
  storage.clear();
  term::AppendWithoutAnsi(storage, message);
  // Trimmed after stripping, so spaces behind an escape go too: "\x1b[32m ok \x1b[0m" becomes " ok
  // ", then "ok". The view lasts only until storage changes.
  return Trimmed(storage);
}

std::string_view passedOnLine(std::string_view line, bool plain, std::string& storage) {
  if (!plain || line.find('\x1b') == std::string_view::npos) {
    return line;
  }
  storage.clear();
  term::AppendWithoutAnsi(storage, line);
  return storage;
}

}  // namespace velm::dev
