#pragma once
// Splitting shared by the version and range readers.
#include <ranges>
#include <string_view>
#include <vector>

namespace velm::versions {

// Every part, empty ones included: an empty text is one empty part, so a
// reader sees "1.2." and "" as holding an empty part.
template <class Separator>
std::vector<std::string_view> SplitAt(std::string_view text, Separator separator) {
  if (text.empty()) {
    return {text};
  }
  std::vector<std::string_view> parts;
  for (const auto part : std::views::split(text, separator)) {
    parts.emplace_back(part.begin(), part.end());
  }
  return parts;
}

}  // namespace velm::versions
