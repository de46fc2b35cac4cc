// The fake tool's system parts on Windows. Under wine, the pids it records
// are those of the Linux processes that run it, which the test (a Linux
// program) can look at and end.
#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>

#include <cwchar>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_tool_system.hpp"

namespace velm::testing::fake {
namespace {

namespace fs = std::filesystem;

// The first argument of a grandchild: the fake program started again by
// SpawnGrandchild, which only waits to be killed.
constexpr std::wstring_view kGrandchildArgument = L"--velm-fake-grandchild";

std::string Utf8(std::wstring_view text) {
  const int size = static_cast<int>(text.size());
  const int needed = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), needed, nullptr, nullptr);
  return narrow;
}

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + " failed with error " + std::to_string(::GetLastError()));
}

struct HandleCloser {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Wine runs each Windows process as one Linux process and its ntdll says
// which wine it is. Only a system call tells that process's pid (getpid, 39
// on x86-64 Linux), and it must never be made on Windows itself.
int OwnPid() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr || ::GetProcAddress(ntdll, "wine_get_version") == nullptr) {
    return static_cast<int>(::GetCurrentProcessId());
  }
  long pid = 39;
  asm volatile("syscall" : "+a"(pid) : : "rcx", "r11", "memory");
  return static_cast<int>(pid);
}

void WriteAll(HANDLE handle, std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0) {
      Fail("WriteFile");
    }
    text.remove_prefix(written);
  }
}

int interruptExitCode = 0;

BOOL WINAPI ExitOnInterrupt(DWORD event) {
  if (event != CTRL_C_EVENT) {
    return FALSE;
  }
  ::ExitProcess(static_cast<UINT>(interruptExitCode));
}

Handle OpenNul() {
  SECURITY_ATTRIBUTES inheritable{
      .nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr, .bInheritHandle = TRUE};
  HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inheritable, OPEN_EXISTING, 0, nullptr);
  if (nul == INVALID_HANDLE_VALUE) {
    Fail("opening NUL");
  }
  return Handle(nul);
}

}  // namespace

fs::path OwnProgram() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      Fail("GetModuleFileNameW");
    }
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::string ToolName(int /*argc*/, char** /*argv*/) {
  return OwnProgram().stem().string();
}

// As the system splits the command line: the C runtime's argv is in the
// ANSI code page.
std::vector<std::string> Arguments(int /*argc*/, char** /*argv*/) {
  int count = 0;
  const std::unique_ptr<LPWSTR, decltype(&::LocalFree)> words(
      ::CommandLineToArgvW(::GetCommandLineW(), &count), &::LocalFree);
  if (!words) {
    Fail("CommandLineToArgvW");
  }
  std::vector<std::string> args;
  for (int index = 1; index < count; ++index) {
    args.push_back(Utf8(words.get()[index]));
  }
  return args;
}

// Entries whose name starts with "=" (the current folder of each drive) are
// named up to the next "=".
std::vector<std::pair<std::string, std::string>> Environment() {
  const std::unique_ptr<wchar_t, decltype(&::FreeEnvironmentStringsW)> block(::GetEnvironmentStringsW(),
                                                                             &::FreeEnvironmentStringsW);
  std::vector<std::pair<std::string, std::string>> variables;
  for (const wchar_t* entry = block.get(); *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    const auto equals = text.find(L'=', 1);
    variables.emplace_back(Utf8(text.substr(0, equals)),
                           equals == std::wstring_view::npos ? "" : Utf8(text.substr(equals + 1)));
  }
  return variables;
}

// Process groups, sessions and signal masks are POSIX's: they stay 0 and empty.
void DescribeProcess(CallRecord& record) {
  record.pid = OwnPid();
}

// Ctrl+C handling set with a null handler is inherited by the processes
// the fake starts, as an ignored SIGINT is.
void HandleInterrupts(const FakeRule& rule) {
  if (rule.ignoreInterrupts) {
    ::SetConsoleCtrlHandler(nullptr, TRUE);
  } else if (rule.exitCodeOnInterrupt != 0) {
    interruptExitCode = rule.exitCodeOnInterrupt;
    ::SetConsoleCtrlHandler(ExitOnInterrupt, TRUE);
  }
}

[[noreturn]] void WaitToBeKilled() {
  for (;;) {
    ::Sleep(INFINITE);
  }
}

// Windows has no sessions to escape into: a grandchild that should escape
// the fake's reach gets a process group of its own, out of the reach of a
// console Ctrl+C. It inherits its three streams and nothing else: NUL, and a
// pipe that carries its pid back.
int SpawnGrandchild(Grandchild kind) {
  SECURITY_ATTRIBUTES inheritable{
      .nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr, .bInheritHandle = TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
    Fail("CreatePipe");
  }
  const Handle reader(readEnd);
  Handle writer(writeEnd);
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  const Handle nul = OpenNul();

  HANDLE inherited[] = {nul.get(), writer.get()};
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  const auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
      !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
    Fail("preparing the grandchild's handles");
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul.get();
  startup.StartupInfo.hStdOutput = writer.get();
  startup.StartupInfo.hStdError = nul.get();
  std::wstring commandLine = L"\"" + OwnProgram().wstring() + L"\" " + std::wstring(kGrandchildArgument);
  const DWORD flags =
      EXTENDED_STARTUPINFO_PRESENT | (kind == Grandchild::SameSession ? 0 : CREATE_NEW_PROCESS_GROUP);
  PROCESS_INFORMATION started{};
  const BOOL created = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                        nullptr, &startup.StartupInfo, &started);
  ::DeleteProcThreadAttributeList(attributes);
  if (!created) {
    Fail("starting the grandchild");
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  writer.reset();

  std::string told;
  char buffer[32];
  DWORD got = 0;
  while (::ReadFile(reader.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    told.append(buffer, got);
  }
  if (told.empty()) {
    throw std::runtime_error("the grandchild did not settle");
  }
  return std::stoi(told);
}

void ServeAsGrandchildIfAsked(int /*argc*/, char** /*argv*/) {
  int count = 0;
  const std::unique_ptr<LPWSTR, decltype(&::LocalFree)> words(
      ::CommandLineToArgvW(::GetCommandLineW(), &count), &::LocalFree);
  if (!words || count != 2 || words.get()[1] != kGrandchildArgument) {
    return;
  }
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  WriteAll(out, std::to_string(OwnPid()));
  ::CloseHandle(out);
  WaitToBeKilled();
}

void WriteOut(std::string_view text) {
  WriteAll(::GetStdHandle(STD_OUTPUT_HANDLE), text);
}

void WriteErr(std::string_view text) {
  WriteAll(::GetStdHandle(STD_ERROR_HANDLE), text);
}

void AppendLocked(const fs::path& log, std::string_view line) {
  HANDLE opened = ::CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    Fail("opening " + log.string());
  }
  const Handle file(opened);
  OVERLAPPED whole{};
  if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    Fail("locking " + log.string());
  }
  WriteAll(file.get(), line);
}

}  // namespace velm::testing::fake
