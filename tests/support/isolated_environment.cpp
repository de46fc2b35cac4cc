#include "support/isolated_environment.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace velm::testing {
namespace {

namespace fs = std::filesystem;

// Service addresses and the crash-report DSN are built in, and point at real
// hosts. Every run gets these instead, so a test that forgets to start its
// fake server fails quickly on a refused loopback connection rather than
// talking to the outside world. Each address differs by its path, so that
// velm still tells the instances apart by name.
constexpr const char* kUnreachable = "http://127.0.0.1:1/";
constexpr const char* kServiceAddressVariables[] = {
    "VANTILE_PRODUCTION_VORN",
    "VANTILE_LOCAL_VORN",
    "VANTILE_PRODUCTION_REGISTRY",
    "VANTILE_STAGING_REGISTRY",
};

fs::path MakeRoot() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      (base != nullptr && *base != '\0' ? fs::path(base) : fs::path("/tmp")) / "velm-e2e-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  }
  // Canonical, because /proc reports the fakes' paths with links resolved.
  return fs::canonical(pattern);
}

// Each a folder of the tree named after its variable.
constexpr const char* kWindowsFolders[] = {"APPDATA", "LOCALAPPDATA", "PROGRAMDATA", "USERPROFILE"};

fs::path VelmFolder(const fs::path& base) {
  return base / "vantile" / "velm";
}

}  // namespace

IsolatedEnvironment::IsolatedEnvironment()
    : target_(CurrentTarget()),
      root_(MakeRoot()),
      fakes_(root_ / "bin", root_ / "fakes", target_.fakeTool, target_.Windows() ? ".exe" : "") {
  for (const fs::path& folder : {WorkDir(), TempDir()}) {
    fs::create_directories(folder);
  }
  if (target_.Windows()) {
    for (const char* folder : kWindowsFolders) {
      fs::create_directories(root_ / folder);
    }
    SetDefaultWindowsVariables();
  } else {
    for (const fs::path& folder : {Home() / ".config", Home() / ".cache", root_ / "etc" / "xdg"}) {
      fs::create_directories(folder);
    }
    SetDefaultVariables();
  }
}

IsolatedEnvironment::~IsolatedEnvironment() {
  fakes_.KillLeftovers();
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void IsolatedEnvironment::SetDefaultVariables() {
  variables_ = {
      {"PATH", BinDir().string() + ":/usr/bin:/bin"},
      {"HOME", Home().string()},
      {"XDG_CONFIG_HOME", (Home() / ".config").string()},
      {"XDG_CONFIG_DIRS", (root_ / "etc" / "xdg").string()},
      {"XDG_CACHE_HOME", (Home() / ".cache").string()},
      {"TMPDIR", TempDir().string()},
      {"LANG", "C.UTF-8"},
      {"TERM", "xterm-256color"},
      {"VANTILE_SENTRY_DSN", ""},
  };
  for (const char* variable : kServiceAddressVariables) {
    Set(variable, std::string(kUnreachable) + variable);
  }
}

// The folder variables and the system's own that a Windows program expects
// to find (winsock, for one, needs SystemRoot); the fakes come first on
// PATH, and PATHEXT finds them as node.exe, yarn.exe and git.exe.
void IsolatedEnvironment::SetDefaultWindowsVariables() {
  variables_ = {
      {"PATH", PathSeenByVelm(BinDir()) + R"(;C:\windows\system32;C:\windows)"},
      {"PATHEXT", ".COM;.EXE;.BAT;.CMD"},
      {"SystemRoot", R"(C:\windows)"},
      {"windir", R"(C:\windows)"},
      {"SystemDrive", "C:"},
      {"ComSpec", R"(C:\windows\system32\cmd.exe)"},
  };
  for (const char* folder : kWindowsFolders) {
    Set(folder, PathSeenByVelm(root_ / folder));
  }
  for (const char* temporary : {"TEMP", "TMP"}) {
    Set(temporary, PathSeenByVelm(TempDir()));
  }
  Set("LANG", "C.UTF-8");
  Set("TERM", "xterm-256color");
  Set("VANTILE_SENTRY_DSN", "");
  for (const char* variable : kServiceAddressVariables) {
    Set(variable, std::string(kUnreachable) + variable);
  }
}

fs::path IsolatedEnvironment::UserConfigDir() const {
  return VelmFolder(target_.Windows() ? root_ / "APPDATA" : Home() / ".config");
}
fs::path IsolatedEnvironment::SystemConfigDir() const {
  return VelmFolder(target_.Windows() ? root_ / "PROGRAMDATA" : root_ / "etc" / "xdg");
}
fs::path IsolatedEnvironment::CacheDir() const {
  return VelmFolder(target_.Windows() ? root_ / "LOCALAPPDATA" : Home() / ".cache");
}

fs::path IsolatedEnvironment::Resolve(const fs::path& path) const {
  return path.is_absolute() ? path : WorkDir() / path;
}

fs::path IsolatedEnvironment::WriteFile(const fs::path& path, std::string_view content) const {
  const fs::path target = Resolve(path);
  fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out.flush()) {
    throw std::runtime_error("cannot write " + target.string());
  }
  return target;
}

std::optional<std::string> IsolatedEnvironment::ReadFile(const fs::path& path) const {
  std::ifstream in(Resolve(path), std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void IsolatedEnvironment::Set(const std::string& name, const std::string& value) {
  const auto found = std::ranges::find(variables_, name, &Environment::value_type::first);
  if (found == variables_.end()) {
    variables_.emplace_back(name, value);
  } else {
    found->second = value;
  }
}

void IsolatedEnvironment::Unset(const std::string& name) {
  std::erase_if(variables_, [&name](const auto& variable) { return variable.first == name; });
}

std::optional<std::string> IsolatedEnvironment::Get(const std::string& name) const {
  const auto found = std::ranges::find(variables_, name, &Environment::value_type::first);
  return found == variables_.end() ? std::nullopt : std::optional(found->second);
}

void IsolatedEnvironment::KnowNewestVelm(const std::string& version) const {
  const auto expires = std::chrono::system_clock::now() + std::chrono::hours(1);
  const auto nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(expires.time_since_epoch()).count();
  WriteFile(UserConfigDir() / "cache.json", R"({"velm-version":{"Object":")" + version +
                                                R"(","Expiration":)" + std::to_string(nanoseconds) + "}}");
}

}  // namespace velm::testing
