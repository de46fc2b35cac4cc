#pragma once
// Text that came from outside velm (a service's error, an archive's entry
// names, a project file, a request body) on its way to the terminal. A
// terminal acts on control characters: a server could clear the screen, set
// the window title or forge a line of velm's own.
#include <string>
#include <string_view>

namespace velm::text {

// `text` without control characters (C0, DEL, C1) or malformed UTF-8; line
// breaks and tabs become spaces, so a one-line message stays one line.
std::string Printable(std::string_view text);

// Whether `text` is well-formed UTF-8.
bool IsUtf8(std::string_view text);

}  // namespace velm::text
