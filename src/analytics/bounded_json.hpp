#pragma once
// JSON read from files that anyone with access to the folder may have written.
#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velm::analytics {

// Deep enough for any record velm writes, shallow enough that no reader or
// writer of the document can be driven into deep recursion.
inline constexpr std::size_t kMaxJsonDepth = 64;

// The document in `text`, or nothing when it is not valid JSON or nests
// deeper than kMaxJsonDepth. Objects come back in key order: keeping the
// written order would cost a linear search per member, which a file with
// many members turns into quadratic time.
std::optional<nlohmann::json> ParseBoundedJson(std::string_view text);

}  // namespace velm::analytics
