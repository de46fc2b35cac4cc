#pragma once
// Byte sinks the console code writes to. Frames, spinner lines and bypass text
// each go out in one Write call, so a sink sees exactly what the terminal sees.
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace velm::term {

class Sink {
 public:
  Sink() = default;
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  virtual ~Sink() = default;
  virtual Status Write(std::string_view bytes) = 0;
};

// Writes to a descriptor it does not own (standard output, a terminal).
class DescriptorSink final : public Sink {
 public:
  explicit DescriptorSink(int fd) : fd_(fd) {}
  Status Write(std::string_view bytes) override;

 private:
  int fd_;
};

// Passes everything on with the ANSI escape sequences removed, for output that
// must stay plain.
class StrippingSink final : public Sink {
 public:
  explicit StrippingSink(std::shared_ptr<Sink> next) : next_(std::move(next)) {}
  Status Write(std::string_view bytes) override;

 private:
  std::shared_ptr<Sink> next_;
};

// Swallows everything (spinners on CI machines).
class DiscardSink final : public Sink {
 public:
  Status Write(std::string_view /*bytes*/) override { return {}; }
};

std::shared_ptr<Sink> StdoutSink();

// The text without CSI sequences (ESC "[" ... final byte), OSC strings
// (ESC "]" ... BEL or ESC "\") and other two-byte escapes.
std::string StripAnsi(std::string_view text);
// The same, appended to `plain`: a caller stripping line after line reuses
// one buffer.
void AppendWithoutAnsi(std::string& plain, std::string_view text);

}  // namespace velm::term
