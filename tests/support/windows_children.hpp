#pragma once
// Windows test programs that are also the children their tests start:
// VELM_TEST_CHILD names what the program does then, before any test runs.
#include <io.h>
#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.hpp"
#include "platform/system.hpp"

namespace velm::testing {

struct HandleCloser {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
// A process handle; null when the process could not be opened.
using Handle = std::unique_ptr<void, HandleCloser>;

inline Handle OpenForWaiting(DWORD pid) {
  return Handle(::OpenProcess(SYNCHRONIZE, FALSE, pid));
}

inline std::string Utf8(std::wstring_view text) {
  const int size = static_cast<int>(text.size());
  const int needed = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), needed, nullptr, nullptr);
  return narrow;
}

inline void Print(const std::string& text) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
              nullptr);
}

inline std::wstring Variable(const wchar_t* name) {
  std::wstring value(32767, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  value.resize(length);
  return value;
}

// As velm reads its own: the arguments tests check are velm's view of them.
inline void PrintArguments() {
  for (const std::string& argument : platform::ProgramArguments(0, nullptr)) {
    Print(argument + "\n");
  }
}

inline void CopyInput() {
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof(buffer), &got, nullptr) != 0 &&
         got > 0) {
    Print(std::string(buffer, got));
  }
}

// Starts this program again, asleep, and says its process id and whether it
// left the job: it tries to.
inline void StartGrandchild() {
  ::SetEnvironmentVariableW(L"VELM_TEST_CHILD", L"sleep");
  std::wstring self(MAX_PATH, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), MAX_PATH));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  bool brokeAway = true;
  if (::CreateProcessW(self.c_str(), nullptr, nullptr, nullptr, FALSE, CREATE_BREAKAWAY_FROM_JOB, nullptr,
                       nullptr, &startup, &info) == 0) {
    brokeAway = false;
    if (::CreateProcessW(self.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                         &info) == 0) {
      ::ExitProcess(3);
    }
  }
  Print(std::to_string(info.dwProcessId) + " " + (brokeAway ? "1" : "0") + "\n");
}

inline const bool kActedAsChild = [] {
  const std::wstring role = Variable(L"VELM_TEST_CHILD");
  if (role.empty()) {
    return false;
  }
  if (role == L"args") {
    PrintArguments();
  } else if (role == L"exit7") {
    ::ExitProcess(7);
  } else if (role == L"env") {
    Print(Utf8(Variable(L"VELM_TEST_VALUE")) + "|" + Utf8(Variable(L"VELM_TEST_ABSENT")));
  } else if (role == L"cwd") {
    Print(std::filesystem::current_path().string());
  } else if (role == L"cat") {
    CopyInput();
  } else if (role == L"tree") {
    StartGrandchild();
    ::Sleep(INFINITE);
  } else if (role == L"sleep") {
    ::Sleep(INFINITE);
  }
  ::ExitProcess(0);
}();

inline std::string Self() {
  std::wstring self(MAX_PATH, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), MAX_PATH));
  return Utf8(self);
}

inline platform::ChildSpec Program(std::string program) {
  platform::ChildSpec spec;
  spec.program = std::move(program);
  return spec;
}

inline platform::ChildSpec Role(const std::string& role, std::vector<std::string> args = {}) {
  platform::Environment environment = platform::CurrentEnvironment();
  environment.emplace_back("VELM_TEST_CHILD", role);
  platform::ChildSpec spec;
  spec.program = Self();
  spec.args = std::move(args);
  spec.environment = std::move(environment);
  return spec;
}

// One line of what the child writes, without its line break.
inline std::string ReadLine(int fd) {
  std::string line;
  char c = 0;
  while (::_read(fd, &c, 1) == 1 && c != '\n') {
    line += c;
  }
  return line;
}

}  // namespace velm::testing
