#pragma once
// Texts tests build and count: colours as velm paints them, repeated and
// nested pieces, occurrences.
#include <cstddef>
#include <string>
#include <string_view>

namespace velm::testing {

// `text` in a foreground colour, reset to the default after it.
inline std::string Red(const std::string& text) {
  return "\x1b[31m" + text + "\x1b[39m";
}
inline std::string Green(const std::string& text) {
  return "\x1b[32m" + text + "\x1b[39m";
}
inline std::string Cyan(const std::string& text) {
  return "\x1b[36m" + text + "\x1b[39m";
}

inline std::string Repeat(std::string_view piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t count = 0; count < times; ++count) {
    text += piece;
  }
  return text;
}

// `levels` openings, the middle, `levels` closings: "[[[1]]]".
inline std::string Nested(std::string_view open, std::string_view middle, std::string_view close,
                          std::size_t levels) {
  return Repeat(open, levels) + std::string(middle) + Repeat(close, levels);
}

// How often `part` occurs in `text`, counting from the end of each one found.
inline std::size_t Occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

}  // namespace velm::testing
