#pragma once
// Entry names and relative paths as the archive module reads them: split on
// "/", checked against the folder they are meant for, and made fit to show.
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace velm::archives {

// `text` made printable (text::Printable) and cut at a length a terminal line
// can hold: archive names and library messages come from the archive's author
// and must not drive the terminal.
std::string Printable(std::string_view text);

// The name components of `name`, without empty and "." components. Fails on
// an absolute name or any ".." component, which an archive entry never needs.
Result<std::vector<std::string>> StrictComponents(std::string_view name);

// The components of `path` once cleaned lexically: "." and empty components
// dropped, ".." taking back the component before it. Fails on an absolute
// path or one whose ".." climbs above its start.
Result<std::vector<std::string>> CleanedComponents(std::string_view path);

// Where the relative link target `target`, read from the folder `folder`
// (components below the root), points, as components below the root. Fails
// when it climbs above the root, and when a ".." follows a name: the name may
// be a link itself, so its ".." may climb somewhere else than it seems.
Result<std::vector<std::string>> ResolveLinkTarget(std::vector<std::string> folder, std::string_view target);

// `components` joined with "/".
std::string Join(const std::vector<std::string>& components);

}  // namespace velm::archives
