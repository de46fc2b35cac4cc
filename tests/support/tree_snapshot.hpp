#pragma once
// What a folder holds, as one comparable value: every file, folder and link
// below it with its type, permission bits and contents (a link's target).
// Two snapshots are equal when nothing below the folder differs.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace velm::testing {

// `skip` names a folder directly below `root` left out (with its contents).
inline std::map<std::string, std::string> SnapshotTree(const std::filesystem::path& root,
                                                       const std::string& skip = "") {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  for (auto entry = fs::recursive_directory_iterator(root); entry != fs::recursive_directory_iterator();
       ++entry) {
    const std::string relative = entry->path().lexically_relative(root).generic_string();
    if (!skip.empty() && relative == skip) {
      entry.disable_recursion_pending();
      continue;
    }
    const fs::file_status status = entry->symlink_status();
    std::ostringstream description;
    description << static_cast<int>(status.type()) << " " << std::oct
                << static_cast<int>(status.permissions());
    if (fs::is_regular_file(status)) {
      description << " " << std::ifstream(entry->path(), std::ios::binary).rdbuf();
    } else if (fs::is_symlink(status)) {
      description << " -> " << fs::read_symlink(entry->path()).string();
    }
    tree[relative] = description.str();
  }
  return tree;
}

}  // namespace velm::testing
