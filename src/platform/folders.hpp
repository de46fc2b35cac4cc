#pragma once
// Where velm keeps its files on this operating system.
#include <filesystem>
#include <optional>

namespace velm::platform {

// The per-user configuration folder for velm (XDG_CONFIG_HOME, else ~/.config,
// joined with vantile/velm). Empty when neither is known.
std::optional<std::filesystem::path> UserConfigDir();
// The machine-wide configuration folder for velm (the first of XDG_CONFIG_DIRS,
// else /etc/xdg, joined with vantile/velm).
std::optional<std::filesystem::path> SystemConfigDir();
// The per-user cache folder for velm (XDG_CACHE_HOME, else ~/.cache, joined
// with vantile/velm).
std::optional<std::filesystem::path> UserCacheDir();

// The folder of the running velm program itself, links resolved.
std::optional<std::filesystem::path> ProgramFolder();

}  // namespace velm::platform
