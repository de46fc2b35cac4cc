/*
 * Works out velm's folders from environment variables, with fixed fallbacks. The per-user folders
 * share one path: the XDG variable first, then the home folder, itself taken from HOME or the
 * password database. The machine-wide folder uses the first absolute entry of a colon-separated
 * list. Nothing is created or cached, so each call reads the environment again.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/folders.hpp"

namespace velm::platform {
namespace {

namespace fs = std::filesystem;

// Relative values are ignored, as the XDG base-directory rules require: a
// relative folder would move with the current directory.
std::optional<fs::path> AbsoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') {
    return std::nullopt;
  }
  return fs::path(value);
}

std::optional<fs::path> HomeDir() {
  if (auto home = AbsoluteFromEnvironment("HOME")) {
    return home;
  }
  // Services and sudo sessions may run without HOME; the password database still knows.
  if (const passwd* entry = getpwuid(getuid());
      entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
    return fs::path(entry->pw_dir);
  }
  return std::nullopt;
}

std::optional<fs::path> FirstAbsoluteEntry(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    return std::nullopt;
  }
  std::string_view rest(value);
  while (!rest.empty()) {
    // With "conf::/opt/xdg:/etc/xdg" the relative and the empty entry are passed over and /opt/xdg
    // is returned.
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (entry.starts_with('/')) {
      return fs::path(entry);
    }
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return std::nullopt;
}

std::optional<fs::path> VelmFolderIn(const char* variable, const char* homeFallback) {
  auto base = AbsoluteFromEnvironment(variable);
  if (!base) {
    // The home folder is looked up only when the variable gives no absolute path, so an unknown
    // home matters only then.
    auto home = HomeDir();
    if (!home) {
      return std::nullopt;
    }
    base = *home / homeFallback;
  }
  return *base / "vantile" / "velm";
}

}  // namespace

std::optional<fs::path> UserConfigDir() {
  return VelmFolderIn("XDG_CONFIG_HOME", ".config");
}

std::optional<fs::path> SystemConfigDir() {
  // The fallback is absolute, so this result is never empty.
  const fs::path base = FirstAbsoluteEntry("XDG_CONFIG_DIRS").value_or("/etc/xdg");
  return base / "vantile" / "velm";
}

std::optional<fs::path> UserCacheDir() {
  return VelmFolderIn("XDG_CACHE_HOME", ".cache");
}

std::optional<fs::path> ProgramFolder() {
  std::error_code failed;
  // The error_code overload turns an unreadable link into an empty result instead of an exception.
  const fs::path program = fs::read_symlink("/proc/self/exe", failed);
  if (failed) {
    return std::nullopt;
  }
  return program.parent_path();
}

}  // namespace velm::platform
