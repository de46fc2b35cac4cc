#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/terminal.hpp"

namespace velm::platform {

TerminalSize StdoutTerminalSize() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) {
    return {};
  }
  return {.width = size.ws_col, .height = size.ws_row};
}

bool IsTerminal(int fd) {
  return isatty(fd) == 1;
}

}  // namespace velm::platform
