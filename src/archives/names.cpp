/*
 * Splits slash-separated names into components, refuses those that could leave their folder, and
 * shortens text for display. The three functions that return components share one walk, which
 * rejects absolute paths and reserved characters; they differ only in what they do with "..",
 * which the walk hands on like a name.
 */
#include "archives/names.hpp"

#include "text/printable.hpp"

namespace velm::archives {
namespace {

constexpr std::size_t kMaxShown = 256;

// Windows also reads "\\" as a separator and ":" as a drive or a stream: a
// name holding either would lead there somewhere other than it says.
#ifdef _WIN32
constexpr std::string_view kReserved = "\\:";
#else
constexpr std::string_view kReserved;
#endif

// Where to cut `text` to at most `limit` bytes without splitting a UTF-8 sequence.
std::size_t CutPoint(std::string_view text, std::size_t limit) {
  // Needs `limit` below text.size(), since text[limit] is read; Printable calls it only for longer
  // text. With a two-byte character at bytes 255 and 256 and a limit of 256, byte 256 is a
  // continuation byte, so the cut moves back to 255 and drops the whole character.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) {
    --cut;
  }
  return cut;
}

// Calls `take` with every component of `path` that is neither empty nor ".".
template <class Take>
Status ForEachComponent(std::string_view path, Take take) {
  if (path.starts_with('/')) {
    return Fail("the path is absolute");
  }
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    // Without a slash the component was the whole rest, and the empty view ends the loop.
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (component.empty() || component == ".") {
      continue;
    }
    if (component.find_first_of(kReserved) != std::string_view::npos) {
      return Fail("the path holds a character the system reserves");
    }
    if (Status taken = take(component); !taken) {
      return taken;
    }
  }
  return {};
}

}  // namespace

std::string Printable(std::string_view text) {
  const bool cut = text.size() > kMaxShown;
  if (cut) {
    text = text.substr(0, CutPoint(text, kMaxShown));
  }
  const std::string shown = text::Printable(text);
  return cut ? shown + "..." : shown;
}

Result<std::vector<std::string>> StrictComponents(std::string_view name) {
  std::vector<std::string> components;
  Status walked = ForEachComponent(name, [&](std::string_view component) -> Status {
    if (component == "..") {
      return Fail("the path leads outside the folder");
    }
    components.emplace_back(component);
    return {};
  });
  if (!walked) {
    return Fail(walked.error());
  }
  return components;
}

Result<std::vector<std::string>> CleanedComponents(std::string_view path) {
  std::vector<std::string> components;
  Status walked = ForEachComponent(path, [&](std::string_view component) -> Status {
    if (component != "..") {
      components.emplace_back(component);
      return {};
    }
    // "a/b/../c" gives a, c, while "a/../../b" fails here at the second "..", when nothing is left
    // to take back.
    if (components.empty()) {
      return Fail("the path leads outside the folder");
    }
    components.pop_back();
    return {};
  });
  if (!walked) {
    return Fail(walked.error());
  }
  return components;
}

Result<std::vector<std::string>> ResolveLinkTarget(std::vector<std::string> folder, std::string_view target) {
  bool named = false;
  Status walked = ForEachComponent(target, [&](std::string_view component) -> Status {
    if (component != "..") {
      named = true;
      folder.emplace_back(component);
      return {};
    }
    // From folder a/b, "../c" gives a/c, but "c/../d" fails because `named` is already set.
    if (named || folder.empty()) {
      return Fail("the link target can lead outside the folder");
    }
    folder.pop_back();
    return {};
  });
  if (!walked) {
    return Fail(walked.error());
  }
  return folder;
}

std::string Join(const std::vector<std::string>& components) {
  std::string joined;
  for (const std::string& component : components) {
    if (!joined.empty()) {
      joined += '/';
    }
    joined += component;
  }
  return joined;
}

}  // namespace velm::archives
