/*
 * Answers questions about the machine and process from system calls, the environment and one-line
 * files, with a plain fallback where a source gives nothing. HasBattery and HostId only supply the
 * real paths to the readers in detail. Nothing is cached here, so each call asks again.
 */
#include <pthread.h>
#include <sched.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <thread>

#include "platform/system.hpp"
#include "platform/system_detail.hpp"

namespace velm::platform {
namespace {

namespace fs = std::filesystem;

std::string TrimBlanks(const std::string& text) {
  constexpr const char* kBlanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) {
    return {};
  }
  // For " ab\n" the first non-blank is at 1 and the last at 2, so the length is 2 - 1 + 1 = 2.
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// A file that cannot be opened gives an empty line, the same as a blank one.
std::string FirstLineOf(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

namespace detail {

bool HasBatteryUnder(const fs::path& powerSupplyRoot) {
  std::error_code ignored;
  // With the error code, a folder that cannot be opened yields an empty range instead of an
  // exception, and the answer is false.
  for (const auto& supply : fs::directory_iterator(powerSupplyRoot, ignored)) {
    if (TrimBlanks(FirstLineOf(supply.path() / "type")) == "Battery") {
      return true;
    }
  }
  return false;
}

std::optional<std::string> ReadHostId(const fs::path& file) {
  std::string id = TrimBlanks(FirstLineOf(file));
  if (id.empty()) {
    return std::nullopt;
  }
  return id;
}

}  // namespace detail

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  // The minimum keeps the start from passing the end when argc is 0.
  return {argv + std::min(argc, 1), argv + argc};
}

unsigned LogicalCpus() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online > 0) {
    return static_cast<unsigned>(online);
  }
  // hardware_concurrency may return 0 when the count is unknown.
  return std::max(1U, std::thread::hardware_concurrency());
}

std::uint64_t TotalMemoryBytes() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) {
    return 0;
  }
  // totalram counts blocks of mem_unit bytes; widening first keeps the product from overflowing
  // where long has 32 bits.
  return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

bool HasBattery() {
  return detail::HasBatteryUnder("/sys/class/power_supply");
}

std::string Locale() {
  // The order in which the C library itself picks the language of messages.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset, so the next name is tried.
    if (value != nullptr && value[0] != '\0') {
      return value;
    }
  }
  return "C";
}

std::optional<std::string> HostId() {
  return detail::ReadHostId("/etc/machine-id");
}

int ProcessId() {
  return static_cast<int>(getpid());
}

void LowerThisThreadsPriority() {
#ifdef SCHED_IDLE
  // No harm when refused: the thread only runs sooner.
  const sched_param none{};
  (void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
#endif
}

}  // namespace velm::platform
