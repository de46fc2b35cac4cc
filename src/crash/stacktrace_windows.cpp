// Stack traces on Windows, for now without names: each frame is its address.
#include <fmt/format.h>
#include <windows.h>

#include <array>
#include <cstdint>

#include "crash/stacktrace.hpp"

namespace velm::crash {
namespace {

// Deeper stacks are cut at their outermost end; Sentry shows the innermost
// frames, which are the ones that matter.
constexpr DWORD kMaxFrames = 128;

}  // namespace

nlohmann::json CurrentStacktrace(int skip) {
  std::array<void*, kMaxFrames> addresses{};
  const USHORT depth =
      ::CaptureStackBackTrace(static_cast<DWORD>(skip), kMaxFrames, addresses.data(), nullptr);
  nlohmann::json frames = nlohmann::json::array();
  // The innermost frame comes first; Sentry wants it last.
  for (USHORT index = depth; index > 0; --index) {
    frames.push_back(
        {{"instruction_addr", fmt::format("{:#x}", reinterpret_cast<std::uintptr_t>(addresses[index - 1]))}});
  }
  return {{"frames", frames}};
}

std::uint64_t CurrentThreadId() {
  return ::GetCurrentThreadId();
}

}  // namespace velm::crash
