#pragma once
// The package name a new project gets from the product name the developer
// typed: "Café Déjà Vu" becomes "cafe-deja-vu".
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace velm::project {

// Far beyond any title-bar name; keeps every length within what ICU indexes.
inline constexpr std::size_t kMaxProductNameBytes = 64 * 1024;

// Trims white space; drops quotation marks, apostrophes and U+2019; turns the
// dashes U+2012..U+2015 into "-", "&" into "and", "@" into "at"; writes
// every other non-ASCII letter in its closest ASCII form; lower-cases; turns
// everything but ASCII letters, digits, "-" and "_" into "-"; collapses runs
// of "-"; and drops "-" and "_" at both ends. The result may be empty (a name
// of symbols only). A sequence that is not UTF-8 reads as an unknown
// character, which ends up as a "-" like any other symbol.
Result<std::string> PackageNameOf(std::string_view productName);

// The rule for a product name typed at the prompt: ASCII letters, digits,
// white space and hyphens. core::ProductNameRequiredError when empty,
// core::ProductNameInvalidError otherwise.
std::optional<Error> validateProductName(const std::string& productName);

}  // namespace velm::project
