#include <algorithm>
#include <array>
#include <thread>

#include "platform/system.hpp"
#include "platform/windows_detail.hpp"
// After windows.h, which it needs.
#include <shellapi.h>

namespace velm::platform {

std::vector<std::string> ProgramArguments(int /*argc*/, char** /*argv*/) {
  int count = 0;
  const windows::LocalMemory<wchar_t*> arguments(::CommandLineToArgvW(::GetCommandLineW(), &count));
  std::vector<std::string> utf8;
  for (int i = 1; arguments && i < count; ++i) {
    utf8.push_back(windows::Narrow(arguments.get()[i]));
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

int ProcessId() {
  return static_cast<int>(::GetCurrentProcessId());
}

void LowerThisThreadsPriority() {
  // Windows threads do not pass their priority on: only this thread runs at
  // idle priority. No harm when refused: the thread only runs sooner.
  (void)::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_IDLE);
}

}  // namespace velm::platform
