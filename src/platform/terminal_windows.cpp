#include <io.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/terminal.hpp"
#include "platform/windows_detail.hpp"

namespace velm::platform {

namespace {

// The console handle behind a C runtime descriptor; null when there is none.
HANDLE ConsoleHandle(int fd) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || ::GetConsoleMode(handle, &mode) == 0) {
    return nullptr;
  }
  return handle;
}

bool IsScreenBuffer(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  return ::GetConsoleScreenBufferInfo(console, &info) != 0;
}

// velm draws with escape sequences: a screen buffer that cannot interpret
// them (consoles before Windows 10) is treated as no terminal at all, so
// colours and redraws stay off there.
bool InterpretsEscapes(HANDLE buffer) {
  DWORD mode = 0;
  if (::GetConsoleMode(buffer, &mode) == 0) {
    return false;
  }
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         ::SetConsoleMode(buffer, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace

TerminalSize StdoutTerminalSize() {
  if (ConsoleHandle(1) == nullptr) {
    return {};
  }
  // The console's own buffer, whatever handle standard output holds: a
  // handle may lack the read access the query needs.
  const windows::UniqueHandle console(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                    OPEN_EXISTING, 0, nullptr));
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!console.Valid() || ::GetConsoleScreenBufferInfo(console.Get(), &info) == 0) {
    return {};
  }
  return {.width = info.srWindow.Right - info.srWindow.Left + 1,
          .height = info.srWindow.Bottom - info.srWindow.Top + 1};
}

bool IsTerminal(int fd) {
  const HANDLE console = ConsoleHandle(fd);
  if (console == nullptr) {
    return false;
  }
  return !IsScreenBuffer(console) || InterpretsEscapes(console);
}

struct RawTerminal::Saved {
  HANDLE input;  // the C runtime's, owned by its descriptor
  DWORD original;
};

namespace {

// The modes to put back if the process ends under a raw terminal, and the
// console's code pages before UseUtf8Console (0: unchanged). Never destroyed:
// the interrupt thread may read it while the process exits.
struct HeldModes {
  std::mutex mutex;
  std::vector<const RawTerminal::Saved*> held;
  UINT inputCodePage = 0;
  UINT outputCodePage = 0;
};
HeldModes& Held() {
  static HeldModes& modes = *new HeldModes;
  return modes;
}

// Keys one at a time, no echo, Ctrl+C as a byte; arrows and the like as the
// escape sequences a terminal sends, where the console can (Windows 10 on).
Status SetRawMode(HANDLE input, DWORD original) {
  const DWORD raw =
      original & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
  if (::SetConsoleMode(input, raw | ENABLE_VIRTUAL_TERMINAL_INPUT) != 0 ||
      ::SetConsoleMode(input, raw) != 0) {
    return {};
  }
  return Fail(windows::SystemError("setting the console mode", ::GetLastError()));
}

}  // namespace

Result<std::unique_ptr<RawTerminal>> RawTerminal::Enter(int fd) {
  const auto input = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  auto saved = std::make_unique<Saved>(Saved{input, 0});
  if (input == INVALID_HANDLE_VALUE || ::GetConsoleMode(input, &saved->original) == 0) {
    return Fail(windows::SystemError("reading the console mode", ::GetLastError()));
  }
  if (Status set = SetRawMode(input, saved->original); !set) {
    return Fail(set.error());
  }
  return std::unique_ptr<RawTerminal>(new RawTerminal(std::move(saved)));
}

RawTerminal::RawTerminal(std::unique_ptr<Saved> saved) : saved_(std::move(saved)) {
  std::lock_guard lock(Held().mutex);
  Held().held.push_back(saved_.get());
}

RawTerminal::~RawTerminal() {
  std::lock_guard lock(Held().mutex);
  std::erase(Held().held, saved_.get());
  ::SetConsoleMode(saved_->input, saved_->original);
}

void RestoreTerminalModes() {
  std::lock_guard lock(Held().mutex);
  for (const RawTerminal::Saved* saved : Held().held) {
    ::SetConsoleMode(saved->input, saved->original);
  }
  // The console outlives velm: the shell that started it reads it next.
  if (Held().inputCodePage != 0) {
    ::SetConsoleCP(std::exchange(Held().inputCodePage, 0));
  }
  if (Held().outputCodePage != 0) {
    ::SetConsoleOutputCP(std::exchange(Held().outputCodePage, 0));
  }
}

void UseUtf8Console() {
  std::lock_guard lock(Held().mutex);
  // Zero without a console: nothing to change, nothing to put back.
  if (const UINT input = ::GetConsoleCP(); input != 0 && input != CP_UTF8 && ::SetConsoleCP(CP_UTF8) != 0) {
    Held().inputCodePage = input;
  }
  if (const UINT output = ::GetConsoleOutputCP();
      output != 0 && output != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8) != 0) {
    Held().outputCodePage = output;
  }
}

}  // namespace velm::platform
