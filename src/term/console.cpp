/*
 * Works out whether standard output is a terminal and whether colour is wanted there, and holds
 * both answers in process-wide atomics that StdoutConsole reads and SetConsole replaces.
 */
#include "term/console.hpp"

#include <atomic>
#include <cstdlib>
#include <string_view>

#include "platform/terminal.hpp"

namespace velm::term {
namespace {

struct Decided {
  std::atomic<bool> terminal;
  std::atomic<bool> colourWanted;
};

Decided& TheConsole() {
  static Decided decided = [] {
    const Console console =
        DecideConsole(std::getenv("NO_COLOR"), std::getenv("TERM"), platform::StdoutIsTerminal());
    return Decided{console.terminal, console.colourWanted};
  }();
  return decided;
}

}  // namespace

Console DecideConsole(const char* noColor, const char* term, bool stdoutIsTerminal) {
  // The null test comes first, because a string_view must not be built from a null pointer. Only
  // the exact text "dumb" matches.
  const bool dumb = term != nullptr && std::string_view(term) == "dumb";
  return {.terminal = stdoutIsTerminal, .colourWanted = noColor == nullptr && !dumb};
}

Console StdoutConsole() {
  const Decided& decided = TheConsole();
  return {.terminal = decided.terminal.load(), .colourWanted = decided.colourWanted.load()};
}

void SetConsole(Console console) {
  Decided& decided = TheConsole();
  decided.terminal = console.terminal;
  decided.colourWanted = console.colourWanted;
}

}  // namespace velm::term
