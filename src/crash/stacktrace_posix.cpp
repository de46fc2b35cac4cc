/*
 * Collects the calling thread's return addresses with backtrace() and describes each through the
 * dynamic linker's dladdr().
 */
#include <dlfcn.h>
#include <execinfo.h>

#include <algorithm>

#include "crash/stacktrace.hpp"
#include "crash/stacktrace_detail.hpp"

namespace velm::crash::detail {

std::size_t CaptureAddresses(std::span<void*> addresses) {
  // backtrace() starts with this function's own frame.
  const int depth = backtrace(addresses.data(), static_cast<int>(addresses.size()));
  if (depth <= 1) {
    return 0;
  }
  // Shifts the rest down over the skipped frame: depth 5 leaves four addresses in slots 0 to 3.
  std::copy(addresses.begin() + 1, addresses.begin() + depth, addresses.begin());
  return static_cast<std::size_t>(depth - 1);
}

nlohmann::json DescribeFrame(void* address) {
  nlohmann::json frame = {{"instruction_addr", Hex(address)}};
  Dl_info info{};
  // dladdr() returns 0 on failure, so the frame then carries its address alone.
  if (dladdr(address, &info) == 0) {
    return frame;
  }
  if (info.dli_fname != nullptr) {
    frame["package"] = info.dli_fname;
    frame["image_addr"] = Hex(info.dli_fbase);
  }
  if (info.dli_sname != nullptr) {
    frame["function"] = Demangle(info.dli_sname);
    frame["symbol_addr"] = Hex(info.dli_saddr);
  }
  return frame;
}

}  // namespace velm::crash::detail
