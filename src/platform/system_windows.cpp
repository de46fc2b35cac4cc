#include <algorithm>
#include <array>
#include <thread>

#include "platform/system.hpp"
#include "platform/windows_detail.hpp"

// The C runtime's wide arguments, which msvcrt.dll exports for programs
// that start in main(); only the runtime's own headers declare it.
extern "C" {
struct StartupInfo {
  int newMode;
};
int __cdecl __wgetmainargs(int* count, wchar_t*** arguments, wchar_t*** environment, int expandWildcards,
                           StartupInfo* startup);
}

namespace velm::platform {

std::vector<std::string> ProgramArguments(int /*argc*/, char** /*argv*/) {
  // The C runtime's own split of the command line, in UTF-16: what wmain()
  // would be given. (CommandLineToArgvW would load shell32, see folders.)
  int count = 0;
  wchar_t** arguments = nullptr;
  wchar_t** environment = nullptr;
  StartupInfo startup{};
  std::vector<std::string> utf8;
  if (__wgetmainargs(&count, &arguments, &environment, 0, &startup) < 0 || arguments == nullptr) {
    return utf8;
  }
  for (int i = 1; i < count; ++i) {
    utf8.push_back(windows::Narrow(arguments[i]));
  }
  return utf8;
}

unsigned LogicalCpus() {
  const DWORD active = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  if (active > 0) {
    return static_cast<unsigned>(active);
  }
  return std::max(1U, std::thread::hardware_concurrency());
}

std::uint64_t TotalMemoryBytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (::GlobalMemoryStatusEx(&status) == 0) {
    return 0;
  }
  return status.ullTotalPhys;
}

bool HasBattery() {
  constexpr BYTE kNoSystemBattery = 128;
  constexpr BYTE kUnknownStatus = 255;
  SYSTEM_POWER_STATUS status{};
  return ::GetSystemPowerStatus(&status) != 0 && status.BatteryFlag != kNoSystemBattery &&
         status.BatteryFlag != kUnknownStatus;
}

std::string Locale() {
  // The user's choice in the system's settings, as "en-GB".
  std::array<wchar_t, LOCALE_NAME_MAX_LENGTH> name{};
  if (::GetUserDefaultLocaleName(name.data(), static_cast<int>(name.size())) <= 0 || name[0] == L'\0') {
    return "C";
  }
  return windows::Narrow(name.data());
}

std::optional<std::string> HostId() {
  // Set when Windows is installed; the 64-bit view, whatever this program's.
  std::array<wchar_t, 64> guid{};
  DWORD size = sizeof guid;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                     RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, guid.data(), &size) != ERROR_SUCCESS ||
      guid[0] == L'\0') {
    return std::nullopt;
  }
  return windows::Narrow(guid.data());
}

std::optional<std::string> HostName() {
  std::array<wchar_t, 256> name{};
  DWORD size = name.size();
  if (::GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size) == 0 || size == 0) {
    return std::nullopt;
  }
  return windows::Narrow(std::wstring_view(name.data(), size));
}

int ProcessId() {
  return static_cast<int>(::GetCurrentProcessId());
}

void LowerThisThreadsPriority() {
  // Windows threads do not pass their priority on: only this thread runs at
  // idle priority. No harm when refused: the thread only runs sooner.
  (void)::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_IDLE);
}

}  // namespace velm::platform
