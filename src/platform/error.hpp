#pragma once
// The error value every velm layer returns beside its results.
//
// An Error is cheap to copy: copies share one immutable record, so a catalogue
// error handed out from many places stays the same instance (see Is()).
#include <exception>
#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace velm {

class Error {
 public:
  // A plain error with its own text.
  explicit Error(std::string text);
  // A user-facing error: a stable stub (lower-case words with hyphens) and the
  // message shown to the user. Text() is the message.
  static Error WithMessage(std::string stub, std::string message);
  // The same, keeping `cause` reachable (a catalogue error and the condition
  // it names, a service's error and the kind of failure it was).
  static Error WithMessage(std::string stub, std::string message, Error cause);
  // An error whose text is its own, keeping `cause` reachable.
  static Error Wrap(std::string text, Error cause);
  // The text of errno `code`, prefixed with what was being done.
  static Error FromErrno(const std::string& what, int code);

  [[nodiscard]] const std::string& Text() const { return record_->text; }
  // The stub of a user-facing error; empty for plain errors.
  [[nodiscard]] const std::string& Stub() const { return record_->stub; }
  [[nodiscard]] const Error* Cause() const { return record_->cause.get(); }

  // True when this is the very same error as `other`, or `other` is somewhere
  // in this error's chain of causes. Texts are not compared: two errors with
  // equal text made in different places are different errors.
  [[nodiscard]] bool Is(const Error& other) const;

 private:
  struct Record {
    std::string text;
    std::string stub;
    std::shared_ptr<const Error> cause;
  };
  explicit Error(std::shared_ptr<const Record> record) : record_(std::move(record)) {}
  std::shared_ptr<const Record> record_;
};

// A failure thrown on purpose across a guard (a promise's executor, a guarded
// task). Guards report the carried error as the cause.
class Panic : public std::exception {
 public:
  explicit Panic(Error error) : error_(std::move(error)) {}
  [[nodiscard]] const char* what() const noexcept override { return error_.Text().c_str(); }
  [[nodiscard]] const Error& error() const { return error_; }

 private:
  Error error_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

namespace platform {

// Conditions the operating system and the network report, which the layers
// above wrap as causes: `error.Is(platform::TimedOut)` holds for any failure
// that was, at bottom, a time-out, whatever its text says.
extern const Error TimedOut;
extern const Error HostNotFound;
extern const Error ConnectionRefused;

}  // namespace platform

inline std::unexpected<Error> Fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}
inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}

}  // namespace velm
