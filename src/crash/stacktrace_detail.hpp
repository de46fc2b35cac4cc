#pragma once
// What each system supplies to CurrentStacktrace: the addresses on the
// stack and what it knows of the code at each.
#include <cstddef>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

namespace velm::crash::detail {

// Fills `addresses` with the return addresses of the calling thread,
// innermost first and starting in the caller; returns how many it found.
[[gnu::noinline]] std::size_t CaptureAddresses(std::span<void*> addresses);

// The frame of `address`: "instruction_addr", and where the system can say,
// the module ("package", "image_addr") and the function ("function",
// "symbol_addr").
nlohmann::json DescribeFrame(void* address);

// An address as the frames write it: "0x" and lower-case hex digits.
std::string Hex(const void* address);

}  // namespace velm::crash::detail
