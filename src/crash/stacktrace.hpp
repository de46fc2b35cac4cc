#pragma once
// Stack traces of the calling thread in the form Sentry reads: a list of
// frames, outermost first and innermost last.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace velm::crash {

// The caller's stack, without the `skip` innermost frames (this function
// itself counts as one). Returns {"frames": [...]}.
[[gnu::noinline]] nlohmann::json CurrentStacktrace(int skip);

// The system's number for the calling thread, which names a trace's thread.
std::uint64_t CurrentThreadId();

// A C++ type name as written in source, from its mangled form; the mangled
// form itself when it cannot be demangled.
std::string Demangle(const char* mangled);

}  // namespace velm::crash
