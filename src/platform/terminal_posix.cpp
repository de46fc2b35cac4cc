/*
 * Reports the terminal's size and switches it to raw input, with two ways back to the earlier
 * mode: the RawTerminal destructor and RestoreTerminalModes. Both use the saved modes that the
 * constructor registers in one shared, mutex-guarded list.
 */
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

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

struct RawTerminal::Saved {
  int fd;
  termios original;
};

namespace {

// The modes to put back if the process ends under a raw terminal. Never
// destroyed: the interrupt thread may read it while the process exits.
struct HeldModes {
  std::mutex mutex;
  std::vector<const RawTerminal::Saved*> held;
};
HeldModes& Held() {
  static HeldModes& modes = *new HeldModes;
  return modes;
}

}  // namespace

Result<std::unique_ptr<RawTerminal>> RawTerminal::Enter(int fd) {
  auto saved = std::make_unique<Saved>(Saved{fd, {}});
  if (::tcgetattr(fd, &saved->original) != 0) {
    return Fail(Error::FromErrno("reading the terminal mode", errno));
  }
  // Only this copy is changed; the original stays as read, for restoring.
  termios raw = saved->original;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | ISTRIP);
  // A read waits for at least one byte, with no timeout.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSADRAIN keeps answers typed ahead of the question.
  if (::tcsetattr(fd, TCSADRAIN, &raw) != 0) {
    return Fail(Error::FromErrno("setting the terminal mode", errno));
  }
  return std::unique_ptr<RawTerminal>(new RawTerminal(std::move(saved)));
}

RawTerminal::RawTerminal(std::unique_ptr<Saved> saved) : saved_(std::move(saved)) {
  std::lock_guard lock(Held().mutex);
  // The list borrows a bare pointer to the heap object that saved_ owns, so the destructor has to
  // take it out, under the same mutex, before saved_ is freed.
  Held().held.push_back(saved_.get());
}

RawTerminal::~RawTerminal() {
  std::lock_guard lock(Held().mutex);
  std::erase(Held().held, saved_.get());
  ::tcsetattr(saved_->fd, TCSADRAIN, &saved_->original);
}

void UseUtf8Console() {}

void RestoreTerminalModes() {
  std::lock_guard lock(Held().mutex);
  // Entries stay listed, so a destructor that still runs later just sets the same mode again.
  // TCSANOW does not wait for pending output, unlike TCSADRAIN, so a stalled terminal cannot hold
  // up the exit here.
  for (const RawTerminal::Saved* saved : Held().held) {
    ::tcsetattr(saved->fd, TCSANOW, &saved->original);
  }
}

}  // namespace velm::platform
