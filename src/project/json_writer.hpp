#pragma once
// The JSON writer for every package.json velm writes into a project. The
// layout is fixed so that a file velm rewrites differs from the template's
// only where a value changed: two-space indentation, keys in byte order,
// markup characters and non-ASCII text written as they are, and a final
// newline.
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "text/json.hpp"

namespace velm::project {

// Documents come from files of the current folder and from archives. Deeper
// documents are refused: no real package.json comes near this depth, and
// nothing that walks a document needs to recurse once it is bounded.
inline constexpr std::size_t kMaxJsonDepth = text::json::kMaxDepth;

// A container nested deeper than kMaxJsonDepth.
extern const Error JsonTooDeepError;
// A string (value or key) that is not valid UTF-8. Refused rather than
// replaced: a project file should never silently lose what its author wrote.
extern const Error JsonNotUtf8Error;
// A value that is no JSON at all (the "discarded" result of a failed parse).
extern const Error JsonNotAValueError;

// The document as package.json text.
Result<std::string> JSONMarshal(const nlohmann::json& document);

}  // namespace velm::project
