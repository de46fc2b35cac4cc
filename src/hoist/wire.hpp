#pragma once
// The JSON bodies the running application sends to the hoist, and how their
// text reaches the console.
#include <map>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace velm::hoist {

// POST /analytics: a check-in. "metadata" is accepted and not used.
struct AnalyticsWireFormat {
  std::string type;
  std::map<std::string, std::string> metadata;
};

// POST /error: an error the application wants the developer to see.
struct WireError {
  std::string stub;
  std::map<std::string, std::string> metadata;
  std::string error;
};

// Bodies nest at most this deep; members the hoist ignores may hold anything
// up to that depth.
inline constexpr int kMaxJsonDepth = 32;

// Decodes and validates a body. The error's text is what the 400 answer
// carries: a decoding failure, or the validation message of the required
// member ("type", "stub") when it is absent or empty.
Result<AnalyticsWireFormat> DecodeAnalytics(std::string_view body);
Result<WireError> DecodeWireError(std::string_view body);

// The record as its three values in braces, the metadata as a map sorted by
// key: {stub map[k1:v1 k2:v2] error}. Made printable.
std::string Describe(const WireError& record);

}  // namespace velm::hoist
