/*
 * Decides from NO_COLOR, TERM and the terminal test whether output may carry colour, and keeps the
 * answer in one process-wide pair of flags that Colours copies out and SetColours overwrites.
 */
#include "term/colour.hpp"

#include <atomic>
#include <cstdlib>
#include <string_view>

#include "platform/terminal.hpp"

namespace velm::term {
namespace {

struct Decided {
  std::atomic<bool> wanted;
  std::atomic<bool> terminal;
};

// The static's initialiser runs once, even if several threads call first, and a SetColours that
// comes first runs it before overwriting.
Decided& TheChoice() {
  static Decided decided = [] {
    const ColourChoice choice =
        DecideColours(std::getenv("NO_COLOR"), std::getenv("TERM"), platform::StdoutIsTerminal());
    return Decided{choice.wanted, choice.terminal};
  }();
  return decided;
}

}  // namespace

ColourChoice DecideColours(const char* noColor, const char* term, bool stdoutIsTerminal) {
  const bool dumb = term != nullptr && std::string_view(term) == "dumb";
  return {.wanted = noColor == nullptr && !dumb, .terminal = stdoutIsTerminal};
}

ColourChoice Colours() {
  const Decided& decided = TheChoice();
  return {.wanted = decided.wanted.load(), .terminal = decided.terminal.load()};
}

void SetColours(ColourChoice choice) {
  Decided& decided = TheChoice();
  decided.wanted = choice.wanted;
  decided.terminal = choice.terminal;
}

}  // namespace velm::term
