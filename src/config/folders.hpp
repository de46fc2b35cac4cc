#pragma once
// Where velm looks for its configuration file.
#include <filesystem>
#include <vector>

namespace velm::config {

enum class DirKind { Global, System, Local };
struct ConfigDir {
  std::filesystem::path path;
  DirKind kind;
};

// The folders searched for the configuration file, in order: the per-user
// configuration folder, the machine-wide one, the current directory.
std::vector<ConfigDir> GetConfigDirs();

}  // namespace velm::config
