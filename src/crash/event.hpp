#pragma once
// The JSON of Sentry events and the envelope that carries one.
#include <chrono>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "crash/crash.hpp"
#include "crash/dsn.hpp"
#include "platform/error.hpp"

namespace velm::crash {

std::string LevelName(Level level);
// UTC, to the millisecond: "2024-05-01T09:30:00.250Z".
std::string Rfc3339(std::chrono::system_clock::time_point time);
// 32 lowercase hex digits from the system's random source.
std::string NewEventId();

// The event parts that depend on what was captured.
nlohmann::json ExceptionEvent(const Error& error, nlohmann::json stacktrace);
nlohmann::json MessageEvent(const std::string& message, nlohmann::json stacktrace);
nlohmann::json PanicEvent(const std::exception_ptr& failure, nlohmann::json stacktrace);

// Completes a captured event with its identity, the release and the scope.
void CompleteEvent(nlohmann::json& event, const Scope& scope, const std::string& release);

// Header line, item header line, payload. `event` must already be complete.
std::string BuildEnvelope(const nlohmann::json& event, const Dsn& dsn,
                          std::chrono::system_clock::time_point sentAt);

// Text that survives invalid UTF-8 in captured strings instead of throwing.
std::string SafeDump(const nlohmann::json& value);

}  // namespace velm::crash
