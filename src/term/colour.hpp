#pragma once
// Whether velm colours what it prints: decided once at start-up, from the
// terminal and the NO_COLOR and TERM conventions, and used by the renderer,
// its bars, the spinner and the task lines alike.
namespace velm::term {

struct ColourChoice {
  // Colour is wanted: NO_COLOR is not set and TERM is not "dumb".
  bool wanted = true;
  // Standard output is a terminal. Frames redrawn in place carry colour only
  // there; lines (task lines, renderer output) keep theirs in a file too.
  bool terminal = false;

  [[nodiscard]] bool ForLines() const { return wanted; }
  [[nodiscard]] bool ForFrames() const { return wanted && terminal; }
};

// The choice for these environment values; `noColor` and `term` are null
// when the variable is not set.
ColourChoice DecideColours(const char* noColor, const char* term, bool stdoutIsTerminal);

// The process's choice. Until SetColours runs it is taken from the
// environment on first use.
ColourChoice Colours();
void SetColours(ColourChoice choice);

}  // namespace velm::term
