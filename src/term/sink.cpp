#include "term/sink.hpp"

#include <unistd.h>

#include <algorithm>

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
constexpr char kBell = 7;

bool IsCsiFinal(char byte) {
  return byte >= 0x40 && byte <= 0x7E;
}

// From just after ESC "]": the string ends at BEL or at ESC "\" (both part of
// it); any other ESC ends it too, and begins the next sequence.
std::size_t OscEnd(std::string_view text, std::size_t from) {
  for (std::size_t at = from; at < text.size(); ++at) {
    if (text[at] == kBell) {
      return at + 1;
    }
    if (text[at] == kEscape) {
      return at + 1 < text.size() && text[at + 1] == '\\' ? at + 2 : at;
    }
  }
  return text.size();
}

// The length of the escape sequence starting at `text[start]` (an ESC).
std::size_t EscapeLength(std::string_view text, std::size_t start) {
  const std::size_t next = start + 1;
  if (next >= text.size()) {
    return 1;
  }
  if (text[next] == ']') {
    return OscEnd(text, next + 1) - start;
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

void AppendWithoutAnsi(std::string& plain, std::string_view text) {
  const std::size_t start = plain.size();
  plain.resize_and_overwrite(start + text.size(), [text, start](char* out, std::size_t) {
    std::size_t end = start;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t escape = std::min(text.find(kEscape, at), text.size());
      text.copy(out + end, escape - at, at);
      end += escape - at;
      at = escape < text.size() ? escape + EscapeLength(text, escape) : escape;
    }
    return end;
  });
}

std::string StripAnsi(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  AppendWithoutAnsi(plain, text);
  return plain;
}

}  // namespace velm::term
