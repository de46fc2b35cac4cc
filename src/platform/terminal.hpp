#pragma once
// The console velm draws on.
#include <cstdio>
#include <memory>

#include "platform/error.hpp"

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
inline bool StdoutIsTerminal() {
  return IsTerminal(1);
}

// A terminal in character-at-a-time mode, without echo and without signal
// keys (Ctrl+C arrives as a byte), for line editing. The previous mode comes
// back when the object goes away, and also through RestoreTerminalModes when
// the process is ended from another thread while the mode is on.
class RawTerminal {
 public:
  static Result<std::unique_ptr<RawTerminal>> Enter(int fd);
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;
  ~RawTerminal();

  struct Saved;

 private:
  explicit RawTerminal(std::unique_ptr<Saved> saved);
  std::unique_ptr<Saved> saved_;
};

// Puts back every terminal mode a RawTerminal still holds, and the console's
// code pages: for the paths that end the process without unwinding (an
// interrupt, a fatal failure) and for the end of every run.
void RestoreTerminalModes();

// Has the console read and show text as UTF-8, which is what velm reads and
// writes, until RestoreTerminalModes. A Windows console otherwise uses a
// legacy code page; a terminal elsewhere needs nothing.
void UseUtf8Console();

}  // namespace velm::platform
