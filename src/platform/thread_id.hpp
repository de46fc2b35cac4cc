#pragma once
// The system's number for the calling thread, as debuggers and crash
// reports name it.
#include <cstdint>

namespace velm::platform {

std::uint64_t CurrentThreadId();

}  // namespace velm::platform
