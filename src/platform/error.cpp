#include "platform/error.hpp"

#include <cstring>

namespace velm {

Error::Error(std::string text)
    : record_(std::make_shared<const Record>(Record{std::move(text), {}, nullptr})) {}

Error Error::WithMessage(std::string stub, std::string message) {
  return Error(std::make_shared<const Record>(Record{std::move(message), std::move(stub), nullptr}));
}

Error Error::Wrap(std::string text, Error cause) {
  return Error(std::make_shared<const Record>(
      Record{std::move(text), {}, std::make_shared<const Error>(std::move(cause))}));
}

Error Error::FromErrno(const std::string& what, int code) {
  return Error(what + ": " + std::strerror(code));
}

bool Error::Is(const Error& other) const {
  for (const Error* current = this; current != nullptr; current = current->Cause()) {
    if (current->record_ == other.record_) {
      return true;
    }
  }
  return false;
}

}  // namespace velm
