#pragma once
// The index of one template migration ("index.json" in a migrations
// archive): the codemods to run, the files to replace and the paths to
// delete.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace velm::project {

// An index is a few lines; anything near this is no index.
inline constexpr std::size_t kMaxMigrationIndexBytes = std::size_t{1} << 20;

struct MigrationIndex {
  // Each codemod's file name with the project paths it runs on, both in the
  // index's order.
  std::vector<std::pair<std::string, std::vector<std::string>>> codemods;
  // A source file of the archive and the project path it replaces.
  std::vector<std::pair<std::string, std::string>> replacements;
  // Project paths to remove, files or whole folders.
  std::vector<std::string> deletions;
};

// Reads "codemods" (object of arrays of strings), then "replacements" (object
// of strings), then "deletions" (array of strings). The first of them that is
// absent or of another shape ends the reading, without an error: what was
// read before it is the index.
//
// Member names are decoded as JSON strings. Path values are the text between
// their quotes as it stands, escapes undecoded: the format the published
// migrations were written for. A text that is not JSON, is nested too deep
// or is larger than kMaxMigrationIndexBytes is an error.
Result<MigrationIndex> readMigrationIndex(std::string_view text);

}  // namespace velm::project
