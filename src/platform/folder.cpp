/*
 * Walks down through a list of names from one folder, opening or making each in turn, and stops at
 * the first failure.
 */
#include "platform/folder.hpp"

#include <fmt/format.h>

namespace velm::platform {

Result<Folder> Folder::Descend(std::span<const std::string> names, Missing missing) const {
  // A separate handle, so the walk can replace it while this folder stays open.
  Result<Folder> reached = Reopened();
  if (!reached) {
    return Fail(reached.error());
  }
  std::string shown;
  for (const std::string& name : names) {
    shown += (shown.empty() ? "" : "/") + name;
    Result<Folder> next = missing == Missing::Make ? reached->MakeChild(name) : reached->Child(name);
    if (!next) {
      return Fail(Error::Wrap(fmt::format("{}: {}", shown, next.error().Text()), next.error()));
    }
    reached = std::move(next);
  }
  return reached;
}

}  // namespace velm::platform
