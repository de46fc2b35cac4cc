/*
 * Builds errors as immutable shared records, some linked to a cause, and tells them apart by the
 * address of the record. Is() walks the causes, so a condition such as TimedOut is still found
 * under the texts wrapped round it.
 */
#include "platform/error.hpp"

#include <cstring>

namespace velm {

Error::Error(std::string text)
    : record_(std::make_shared<const Record>(Record{std::move(text), {}, nullptr})) {}

Error Error::WithMessage(std::string stub, std::string message) {
  return Error(std::make_shared<const Record>(Record{std::move(message), std::move(stub), nullptr}));
}

Error Error::WithMessage(std::string stub, std::string message, Error cause) {
  return Error(std::make_shared<const Record>(
      Record{std::move(message), std::move(stub), std::make_shared<const Error>(std::move(cause))}));
}

Error Error::Wrap(std::string text, Error cause) {
  return Error(std::make_shared<const Record>(
      Record{std::move(text), {}, std::make_shared<const Error>(std::move(cause))}));
}

Error Error::FromErrno(const std::string& what, int code) {
  return Error(what + ": " + std::strerror(code));
}

namespace platform {

// Constructed before every other static object: catalogue errors defined in
// other files take these as their causes while they are being constructed.
[[gnu::init_priority(101)]] const Error TimedOut("timed out");
[[gnu::init_priority(101)]] const Error HostNotFound("host not found");
[[gnu::init_priority(101)]] const Error ConnectionRefused("connection refused");

}  // namespace platform

// Wrap("it is a link", NotRegularFileError) has a new record, so the first turn fails to match;
// its cause is a copy that shares the catalogue error's record, so the second turn returns true.
bool Error::Is(const Error& other) const {
  for (const Error* current = this; current != nullptr; current = current->Cause()) {
    if (current->record_ == other.record_) {
      return true;
    }
  }
  return false;
}

}  // namespace velm
