/*
 * Checks terminal detection, size and raw mode against a real Windows console, which is allocated
 * if the process has none. Console handles are wrapped in C runtime descriptors, because the
 * tested functions take descriptors, while the tests read and set console modes through the raw
 * handles. Raw mode tests first set a known mode and then compare with it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/terminal.hpp"

namespace velm::platform {
namespace {

// A C runtime descriptor that owns its handle and closes with the test.
class Descriptor {
 public:
  // The descriptor takes over the handle: closing it closes the handle too, so callers must not
  // call CloseHandle on it as well.
  Descriptor(HANDLE handle, int flags) : fd_(::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags)) {}
  explicit Descriptor(int fd) : fd_(fd) {}
  // A copy would close the same descriptor number twice, perhaps after it had been given to
  // another file.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) {
      ::_close(fd_);
    }
  }
  [[nodiscard]] int Get() const { return fd_; }

 private:
  int fd_;
};

// The process's console, made when the test runs without one.
HANDLE OpenConsole(const wchar_t* name) {
  auto open = [name] {
    return ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  };
  HANDLE handle = open();
  // AllocConsole fails when the process already has a console, so the second try happens only with
  // a newly made one.
  if (handle == INVALID_HANDLE_VALUE && ::AllocConsole() != 0) {
    handle = open();
  }
  return handle;
}

// Puts `fd` on standard output for the duration of `probe` only, so the test
// framework's own output is not lost.
template <class Probe>
auto WithStdoutOn(int fd, Probe probe) {
  // Flushed before the swap, so text the framework has buffered doesn't end up in `fd`.
  std::fflush(stdout);
  const Descriptor saved(::_dup(1));
  ::_dup2(fd, 1);
  auto result = probe();
  ::_dup2(saved.Get(), 1);
  return result;
}

DWORD ModeOf(HANDLE console) {
  DWORD mode = 0;
  EXPECT_NE(::GetConsoleMode(console, &mode), 0);
  return mode;
}

// The input flags that raw mode must clear: waiting for a whole line, echoing, and handling keys
// such as Ctrl+C in the system.
constexpr DWORD kCookedKeys = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;

TEST(WindowsTerminalTest, SizeIsTheConsoleWindowWhenStdoutIsTheConsole) {
  const HANDLE output = OpenConsole(L"CONOUT$");
  ASSERT_NE(output, INVALID_HANDLE_VALUE);
  // From here on `fd` owns the handle; `output` stays usable for as long as `fd` lives.
  const Descriptor fd(output, _O_WRONLY);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_NE(::GetConsoleScreenBufferInfo(output, &info), 0);
  const TerminalSize size = WithStdoutOn(fd.Get(), StdoutTerminalSize);
  // The window's edges are inclusive, hence the 1: columns 0 to 119 make a width of 120. The
  // window is measured, not the buffer behind it, which may be larger.
  EXPECT_EQ(size.width, info.srWindow.Right - info.srWindow.Left + 1);
  EXPECT_EQ(size.height, info.srWindow.Bottom - info.srWindow.Top + 1);
  EXPECT_GT(size.width, 0);
  EXPECT_GT(size.height, 0);
}

TEST(WindowsTerminalTest, SizeIsZeroWhenStdoutIsNoConsole) {
  // The C runtime calls NUL a tty; it is no console.
  const Descriptor null(::_open("NUL", _O_WRONLY));
  ASSERT_GE(null.Get(), 0);
  const TerminalSize size = WithStdoutOn(null.Get(), StdoutTerminalSize);
  EXPECT_EQ(size.width, 0);
  EXPECT_EQ(size.height, 0);
}

TEST(WindowsTerminalTest, TellsConsolesFromOtherDescriptors) {
  const Descriptor output(OpenConsole(L"CONOUT$"), _O_WRONLY);
  const Descriptor input(OpenConsole(L"CONIN$"), _O_RDONLY);
  const Descriptor null(::_open("NUL", _O_WRONLY));
  int fds[2];
  ASSERT_EQ(::_pipe(fds, 4096, _O_BINARY), 0);
  const Descriptor readEnd(fds[0]);
  const Descriptor writeEnd(fds[1]);
  EXPECT_TRUE(IsTerminal(output.Get()));
  EXPECT_TRUE(IsTerminal(input.Get()));
  EXPECT_FALSE(IsTerminal(null.Get()));
  EXPECT_FALSE(IsTerminal(readEnd.Get()));
  EXPECT_FALSE(IsTerminal(writeEnd.Get()));
  EXPECT_FALSE(IsTerminal(-1));
}

TEST(WindowsTerminalTest, AConsoleCalledATerminalInterpretsEscapeSequences) {
  const HANDLE output = OpenConsole(L"CONOUT$");
  const Descriptor fd(output, _O_WRONLY);
  // Switched off first, so that finding the flag set below proves that IsTerminal turned it on.
  ASSERT_NE(
      ::SetConsoleMode(output, ModeOf(output) & ~static_cast<DWORD>(ENABLE_VIRTUAL_TERMINAL_PROCESSING)), 0);
  ASSERT_TRUE(IsTerminal(fd.Get()));
  EXPECT_NE(ModeOf(output) & ENABLE_VIRTUAL_TERMINAL_PROCESSING, 0U);
}

TEST(WindowsTerminalTest, RawModeReadsKeysOneByOneWithoutEchoAndPutsTheModeBack) {
  const HANDLE input = OpenConsole(L"CONIN$");
  const Descriptor fd(input, _O_RDONLY);
  // Adds the cooked flags to whatever the console had, so that raw mode has something to clear and
  // the test doesn't depend on the mode it started with.
  const DWORD before = ModeOf(input) | kCookedKeys;
  ASSERT_NE(::SetConsoleMode(input, before), 0);
  {
    // The block ends the raw terminal's life, so the check after it sees what its destructor put
    // back.
    Result<std::unique_ptr<RawTerminal>> raw = RawTerminal::Enter(fd.Get());
    ASSERT_TRUE(raw) << raw.error().Text();
    EXPECT_EQ(ModeOf(input) & kCookedKeys, 0U);
  }
  EXPECT_EQ(ModeOf(input), before);
}

TEST(WindowsTerminalTest, RestoreTerminalModesPutsBackWhatARawTerminalHolds) {
  const HANDLE input = OpenConsole(L"CONIN$");
  const Descriptor fd(input, _O_RDONLY);
  const DWORD before = ModeOf(input) | kCookedKeys;
  ASSERT_NE(::SetConsoleMode(input, before), 0);
  Result<std::unique_ptr<RawTerminal>> raw = RawTerminal::Enter(fd.Get());
  ASSERT_TRUE(raw) << raw.error().Text();
  // `raw` is still alive here, so the restored mode can only come from this call and not from the
  // destructor.
  RestoreTerminalModes();
  EXPECT_EQ(ModeOf(input), before);
}

TEST(WindowsTerminalTest, RawModeNeedsAConsole) {
  // Opened for reading like a console input, so the refusal is about the kind of device.
  const Descriptor null(::_open("NUL", _O_RDONLY));
  EXPECT_FALSE(RawTerminal::Enter(null.Get()));
}

}  // namespace
}  // namespace velm::platform
