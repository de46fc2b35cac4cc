#include <dlfcn.h>
#include <execinfo.h>
#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "crash/stacktrace.hpp"

namespace velm::crash {
namespace {

// Deeper stacks are cut at their outermost end; Sentry shows the innermost
// frames, which are the ones that matter.
constexpr int kMaxFrames = 128;
constexpr std::string_view kClientNamespace = "velm::crash::";

std::string Hex(const void* address) {
  return fmt::format("{:#x}", reinterpret_cast<std::uintptr_t>(address));
}

nlohmann::json DescribeFrame(void* address) {
  nlohmann::json frame = {{"instruction_addr", Hex(address)}};
  Dl_info info{};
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

// The client's public functions (Hub::CaptureMessage and the like); code of
// its callers in the same namespace lives in anonymous namespaces or elsewhere.
bool IsClientEntryPoint(const std::string& function) {
  return function.starts_with(kClientNamespace) &&
         function.find("(anonymous namespace)") == std::string::npos;
}

}  // namespace

std::uint64_t CurrentThreadId() {
  return static_cast<std::uint64_t>(gettid());
}

nlohmann::json CurrentStacktrace(int skip) {
  std::array<void*, kMaxFrames> addresses{};
  const int depth = backtrace(addresses.data(), kMaxFrames);
  nlohmann::json frames = nlohmann::json::array();
  // backtrace() lists the innermost frame first; Sentry wants it last.
  for (int index = depth - 1; index >= skip; --index) {
    frames.push_back(DescribeFrame(addresses[static_cast<std::size_t>(index)]));
  }
  // How many of the client's own frames `skip` covers depends on what the
  // compiler inlined; whatever is left of them is no part of the report.
  while (!frames.empty() && IsClientEntryPoint(frames.back().value("function", ""))) {
    frames.erase(frames.size() - 1);
  }
  return {{"frames", frames}};
}

}  // namespace velm::crash
