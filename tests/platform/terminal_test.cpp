/*
 * Checks how terminals are recognized and measured, using a pseudoterminal of known size, so no
 * real terminal is needed. Functions that look at standard output run inside a helper that swaps
 * the descriptor and puts it back.
 */
#include "platform/terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/unique_fd.hpp"

namespace velm::platform {
namespace {

// Puts `fd` on standard output for the duration of `probe` only, so the test
// framework's own output is not lost.
template <class Probe>
auto WithStdoutOn(int fd, Probe probe) {
  // Text still in the buffer would otherwise be written to `fd` after the swap.
  std::fflush(stdout);
  const UniqueFd saved(dup(STDOUT_FILENO));
  dup2(fd, STDOUT_FILENO);
  auto result = probe();
  // Comes before any assertion on the result, so failure messages reach the real output.
  dup2(saved.Get(), STDOUT_FILENO);
  return result;
}

struct Pty {
  UniqueFd master;
  UniqueFd slave;
};

Pty OpenPty(unsigned short columns, unsigned short rows) {
  int master = -1;
  int slave = -1;
  winsize size{};
  size.ws_col = columns;
  size.ws_row = rows;
  // An ASSERT can't be used here, since it returns nothing and this function must return a Pty.
  EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
  return {UniqueFd(master), UniqueFd(slave)};
}

TEST(TerminalTest, SizeIsTheTerminalsWindowOnStdout) {
  const Pty pty = OpenPty(132, 43);
  const TerminalSize size = WithStdoutOn(pty.slave.Get(), StdoutTerminalSize);
  EXPECT_EQ(size.width, 132);
  EXPECT_EQ(size.height, 43);
}

TEST(TerminalTest, SizeIsZeroWithoutATerminal) {
  const UniqueFd null(open("/dev/null", O_WRONLY));
  const TerminalSize size = WithStdoutOn(null.Get(), StdoutTerminalSize);
  EXPECT_EQ(size.width, 0);
  EXPECT_EQ(size.height, 0);
}

TEST(TerminalTest, TellsTerminalsFromOtherDescriptors) {
  const Pty pty = OpenPty(80, 24);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const UniqueFd readEnd(fds[0]);
  const UniqueFd writeEnd(fds[1]);

  EXPECT_TRUE(IsTerminal(pty.slave.Get()));
  EXPECT_FALSE(IsTerminal(readEnd.Get()));
  // A descriptor that isn't open is simply no terminal.
  EXPECT_FALSE(IsTerminal(-1));
  EXPECT_TRUE(WithStdoutOn(pty.slave.Get(), StdoutIsTerminal));
}

}  // namespace
}  // namespace velm::platform
