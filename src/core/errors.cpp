/*
 * Gives each catalogue row its one Error object and finds those objects again by stub. The
 * catalogue is expanded twice, first into the constants and then into the entries of the lookup
 * table, which points at the constants.
 */
#include "core/errors.hpp"

#include <string_view>
#include <unordered_map>

namespace velm::core {

namespace {

// A catalogue error that names a condition the platform also reports carries
// it as its cause, so Is() finds the condition from either side.
Error Define(std::string_view stub, const char* message) {
  // The match is on the stub's text, so renaming that catalogue row would drop the cause without a
  // compile error.
  if (stub == "timeout") {
    return Error::WithMessage(std::string(stub), message, platform::TimedOut);
  }
  return Error::WithMessage(std::string(stub), message);
}

}  // namespace

#define VELM_DEFINE_ERROR(identifier, stub, message, inTable) const Error identifier = Define(stub, message);
VELM_ERROR_CATALOGUE(VELM_DEFINE_ERROR)
#undef VELM_DEFINE_ERROR

const Error ErrStopWalk("walk stopped");

namespace {

const std::unordered_map<std::string, const Error*>& StubToError() {
  // Built on the first lookup; a local static is initialised once even when several threads arrive
  // together. Rows whose last argument is false are left out, so "cant-find-version" gives
  // nullopt.
  static const std::unordered_map<std::string, const Error*> table = [] {
    std::unordered_map<std::string, const Error*> entries;
#define VELM_TABLE_ENTRY(identifier, stub, message, inTable) \
  if (inTable) {                                             \
    entries.emplace(stub, &identifier);                      \
  }
    VELM_ERROR_CATALOGUE(VELM_TABLE_ENTRY)
#undef VELM_TABLE_ENTRY
    return entries;
  }();
  return table;
}

}  // namespace

std::optional<Error> getErrorFromStub(const std::string& stub) {
  const auto& table = StubToError();
  const auto found = table.find(stub);
  if (found == table.end()) {
    return std::nullopt;
  }
  return *found->second;
}

Error PackageNotFoundError(const std::string& packageName, std::optional<Error> cause) {
  const std::string text = "Could not find package " + packageName;
  return cause ? Error::Wrap(text, *cause) : Error(text);
}

}  // namespace velm::core
