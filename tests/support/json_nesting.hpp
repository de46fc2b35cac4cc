#pragma once
// Documents nested past any limit, for the bounded readers and writers.
#include <cstddef>
#include <utility>

#include <nlohmann/json.hpp>

namespace velm::testing {

// `levels` arrays, one inside the other; moved, never copied, as copying
// recurses.
inline nlohmann::json NestedArrays(std::size_t levels) {
  nlohmann::json document = nlohmann::json::array();
  for (std::size_t level = 1; level < levels; ++level) {
    nlohmann::json outer = nlohmann::json::array();
    outer.push_back(std::move(document));
    document = std::move(outer);
  }
  return document;
}

}  // namespace velm::testing
