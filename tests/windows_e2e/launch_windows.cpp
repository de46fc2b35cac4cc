// Starts a Windows program under wine with the environment a test chose.
// Wine fills APPDATA, LOCALAPPDATA, PATH, TEMP and more from its registry for
// a program started from Linux, whatever Linux passed; a Windows process
// hands its child the environment it chooses. So the test passes each
// variable as VELM_LAUNCH_<name> to this program, which starts the rest of
// its command line with those variables and wine's own (WINEPREFIX and the
// like, without which the program's children would look for another wine)
// and ends with the program's exit code.
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr std::wstring_view kPrefix = L"VELM_LAUNCH_";

// An environment block: each "name=value" ends with a NUL, the block with
// another.
std::wstring ChosenEnvironment() {
  const std::unique_ptr<wchar_t, decltype(&::FreeEnvironmentStringsW)> own(::GetEnvironmentStringsW(),
                                                                           &::FreeEnvironmentStringsW);
  std::wstring block;
  for (const wchar_t* entry = own.get(); *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    if (text.starts_with(kPrefix)) {
      block.append(text.substr(kPrefix.size())).push_back(L'\0');
    } else if (text.starts_with(L"WINE")) {
      block.append(text).push_back(L'\0');
    }
  }
  block.push_back(L'\0');
  return block;
}

// The command line after this program's own name, which the system splits
// apart from the rest: quoted, or up to the first blank.
std::wstring RestOfCommandLine() {
  std::wstring_view line = ::GetCommandLineW();
  std::size_t end = 0;
  if (line.starts_with(L'"')) {
    end = line.find(L'"', 1);
    end = end == std::wstring_view::npos ? line.size() : end + 1;
  } else {
    end = std::min(line.find_first_of(L" \t"), line.size());
  }
  line.remove_prefix(end);
  while (!line.empty() && (line.front() == L' ' || line.front() == L'\t')) {
    line.remove_prefix(1);
  }
  return std::wstring(line);
}

// Ctrl+C reaches every process on the console: the program decides what it
// does, and this one waits for it.
BOOL WINAPI LeaveInterruptsToTheProgram(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

void MakeInheritable(HANDLE handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
}

}  // namespace

int main() {
  std::wstring commandLine = RestOfCommandLine();
  std::wstring environment = ChosenEnvironment();
  ::SetConsoleCtrlHandler(LeaveInterruptsToTheProgram, TRUE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE stream : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    MakeInheritable(stream);
  }
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                        environment.data(), nullptr, &startup, &started)) {
    const std::string failure =
        "velm_windows_launch: cannot start the program: error " + std::to_string(::GetLastError()) + "\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), failure.data(), static_cast<DWORD>(failure.size()),
                &written, nullptr);
    return 125;
  }
  ::CloseHandle(started.hThread);
  ::WaitForSingleObject(started.hProcess, INFINITE);
  DWORD exitCode = 1;
  ::GetExitCodeProcess(started.hProcess, &exitCode);
  ::CloseHandle(started.hProcess);
  return static_cast<int>(exitCode);
}
