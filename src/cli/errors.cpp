/*
 * Expands one catalogue twice, first into the error constants and then into a table that finds the
 * marked ones by stub.
 */
#include "cli/errors.hpp"

#include <unordered_map>

namespace velm {

#define VELM_DEFINE_ERROR(identifier, stub, message, inTable) \
  const Error identifier = Error::WithMessage(stub, message);
VELM_ERROR_CATALOGUE(VELM_DEFINE_ERROR)
#undef VELM_DEFINE_ERROR

const Error ErrStopWalk("walk stopped");

namespace {

const std::unordered_map<std::string, const Error*>& StubToError() {
  // Built once, on the first call; it holds pointers to the constants, which live as long as the
  // program.
  static const std::unordered_map<std::string, const Error*> table = [] {
    std::unordered_map<std::string, const Error*> entries;
// emplace keeps the first entry when two rows share a stub.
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
  // Callers get a copy, never the table's pointer.
  return *found->second;
}

Error PackageNotFoundError(const std::string& packageName, std::optional<Error> cause) {
  const std::string text = "Could not find package " + packageName;
  return cause ? Error::Wrap(text, *cause) : Error(text);
}

}  // namespace velm
