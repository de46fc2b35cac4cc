#pragma once
// The few Unicode operations velm needs of ICU, whose libraries are opened on
// first use: ICU is large, and only a login and a new project's name need it.
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace velm::text::unicode {

// `text` (UTF-8) in lower case by Unicode's root rules.
Result<std::string> LowerCase(std::string_view text);

// `text` (UTF-8) with its letters written in Latin script and then in their
// closest ASCII form ("Café Déjà Vu" gives "Cafe Deja Vu"); what has no
// such form is kept as it is.
Result<std::string> ToLatinAscii(std::string_view text);

}  // namespace velm::text::unicode
