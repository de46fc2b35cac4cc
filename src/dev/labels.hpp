#pragma once
// How the build tools' tagged lines look once velm has read them.
#include <string>
#include <string_view>

namespace velm::dev {

// The name of a build-tools process, coloured where standard output takes
// colour (red for its error stream, cyan otherwise), followed by ": "; "Unknown", plain and without a colon,
// for a letter velm does not know.
std::string prettifyProcessString(char process, bool isError);

// A tagged line's message as shown: escape sequences removed, white space
// trimmed at both ends. Views into `message` when it holds no escape;
// otherwise into `storage`.
std::string_view cleanMessage(std::string_view message, std::string& storage);

// A line the build tools did not tag (or a piece of one), as velm passes it
// on: as it came on a terminal; elsewhere (`plain`) without its escape
// sequences, as velm's transcript holds none. Views into `line` when nothing
// is removed; otherwise into `storage`.
std::string_view passedOnLine(std::string_view line, bool plain, std::string& storage);

}  // namespace velm::dev
