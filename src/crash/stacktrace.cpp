#include "crash/stacktrace.hpp"

#include <cxxabi.h>
#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "crash/stacktrace_detail.hpp"

namespace velm::crash {
namespace {

// Deeper stacks are cut at their outermost end; Sentry shows the innermost
// frames, which are the ones that matter.
constexpr int kMaxFrames = 128;
constexpr std::string_view kClientNamespace = "velm::crash::";

// The client's public functions (Hub::CaptureMessage and the like); code of
// its callers in the same namespace lives in anonymous namespaces or elsewhere.
bool IsClientEntryPoint(const std::string& function) {
  return function.starts_with(kClientNamespace) &&
         function.find("(anonymous namespace)") == std::string::npos;
}

}  // namespace

std::string detail::Hex(const void* address) {
  return fmt::format("{:#x}", reinterpret_cast<std::uintptr_t>(address));
}

std::string Demangle(const char* mangled) {
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> readable(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(mangled);
}

nlohmann::json CurrentStacktrace(int skip) {
  std::array<void*, kMaxFrames> addresses{};
  const auto depth = static_cast<int>(detail::CaptureAddresses(addresses));
  nlohmann::json frames = nlohmann::json::array();
  // The system lists the innermost frame first; Sentry wants it last.
  for (int index = depth - 1; index >= skip; --index) {
    frames.push_back(detail::DescribeFrame(addresses[static_cast<std::size_t>(index)]));
  }
  // How many of the client's own frames `skip` covers depends on what the
  // compiler inlined; whatever is left of them is no part of the report.
  while (!frames.empty() && IsClientEntryPoint(frames.back().value("function", ""))) {
    frames.erase(frames.size() - 1);
  }
  return {{"frames", frames}};
}

}  // namespace velm::crash
