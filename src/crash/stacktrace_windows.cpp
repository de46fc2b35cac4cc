// Windows frames name their module but no function: a mingw-w64 program
// keeps its names only in its debug information, which takes DbgHelp (a
// library of its own, slow to load, and not safe beside other threads) to
// read. The module and its base address are what it takes to name the
// functions later, from the same build's debug information.
#include <windows.h>

#include "crash/stacktrace_detail.hpp"
#include "platform/windows_detail.hpp"

namespace velm::crash::detail {
namespace {

// The longest path the system has (its "\\?\" form), in UTF-16 units.
constexpr DWORD kModulePathLimit = 32768;

}  // namespace

std::size_t CaptureAddresses(std::span<void*> addresses) {
  // The frame skipped is this function's own.
  return ::CaptureStackBackTrace(1, static_cast<DWORD>(addresses.size()), addresses.data(), nullptr);
}

nlohmann::json DescribeFrame(void* address) {
  nlohmann::json frame = {{"instruction_addr", Hex(address)}};
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module)) {
    return frame;
  }
  std::wstring path(kModulePathLimit, L'\0');
  const DWORD length = ::GetModuleFileNameW(module, path.data(), kModulePathLimit);
  if (length == 0 || length == kModulePathLimit) {
    return frame;
  }
  path.resize(length);
  frame["package"] = platform::windows::Narrow(path);
  frame["image_addr"] = Hex(module);
  return frame;
}

}  // namespace velm::crash::detail
