#pragma once
// How velm writes to standard output, decided once at start-up from whether
// it is a terminal (and, for colour, the NO_COLOR and TERM conventions). The
// renderer with its bars and spinners, the standalone spinner, the task lines
// and the line editor all follow the same answer: on a terminal they redraw
// in place and may colour; anywhere else (a file, a pipe, a CI log) nothing
// is redrawn, each live element leaves its final line once, and no escape
// sequence is written.
namespace velm::term {

struct Console {
  // Standard output is a terminal.
  bool terminal = false;
  // NO_COLOR is not set and TERM is not "dumb".
  bool colourWanted = true;

  // Elements are drawn in place, frame after frame.
  [[nodiscard]] bool Live() const { return terminal; }
  // Colour sequences go into what is printed.
  [[nodiscard]] bool Coloured() const { return terminal && colourWanted; }
};

// The answer for these environment values; `noColor` and `term` are null
// when the variable is not set.
Console DecideConsole(const char* noColor, const char* term, bool stdoutIsTerminal);

// The process's answer. Until SetConsole runs it is taken from the
// environment on first use.
Console StdoutConsole();
void SetConsole(Console console);

}  // namespace velm::term
