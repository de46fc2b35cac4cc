#pragma once
// The console velm draws on.
#include <cstdio>

namespace velm::platform {

struct TerminalSize {
  int width = 0;
  int height = 0;
};

// The window size of the terminal on standard output; 0 by 0 when standard
// output is not a terminal.
TerminalSize StdoutTerminalSize();
// Whether the descriptor is a terminal.
bool IsTerminal(int fd);
inline bool StdoutIsTerminal() { return IsTerminal(1); }
inline bool StdinIsTerminal() { return IsTerminal(0); }

}  // namespace velm::platform
