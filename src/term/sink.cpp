#include "term/sink.hpp"

#include <unistd.h>

#include "platform/files.hpp"

namespace velm::term {

Status DescriptorSink::Write(std::string_view bytes) {
  return platform::WriteAll(fd_, bytes);
}

Status StrippingSink::Write(std::string_view bytes) {
  return next_->Write(StripAnsi(bytes));
}

std::shared_ptr<Sink> StdoutSink() {
  return std::make_shared<DescriptorSink>(STDOUT_FILENO);
}

namespace {

constexpr char kEscape = 27;

bool IsCsiFinal(char byte) {
  return byte >= 0x40 && byte <= 0x7E;
}

// The length of the escape sequence starting at `text[start]` (an ESC).
std::size_t EscapeLength(std::string_view text, std::size_t start) {
  const std::size_t next = start + 1;
  if (next >= text.size()) {
    return 1;
  }
  if (text[next] != '[') {
    return 2;
  }
  std::size_t end = next + 1;
  while (end < text.size() && !IsCsiFinal(text[end])) {
    ++end;
  }
  return end < text.size() ? end - start + 1 : text.size() - start;
}

}  // namespace

std::string StripAnsi(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] == kEscape) {
      at += EscapeLength(text, at);
    } else {
      plain += text[at++];
    }
  }
  return plain;
}

}  // namespace velm::term
