// velm's folders on Windows: the folder its variable names (APPDATA,
// PROGRAMDATA, LOCALAPPDATA) when that is an absolute path, else the one the
// system knows for it, joined with vantile\velm.
#include <shlobj.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/folders.hpp"
#include "platform/lazy_library.hpp"
#include "platform/windows_detail.hpp"

namespace velm::platform {
namespace {

namespace fs = std::filesystem;

// A relative value would move with the current directory: it is ignored.
std::optional<fs::path> AbsoluteFromEnvironment(const wchar_t* name) {
  const wchar_t* value = ::_wgetenv(name);
  if (value == nullptr) {
    return std::nullopt;
  }
  fs::path folder(value);
  if (!folder.is_absolute()) {
    return std::nullopt;
  }
  return folder;
}

// shell32 and ole32 are opened only when a folder's variable is not set:
// they bring the user interface libraries, whose loading would double every
// run's start. Never unloaded.
LazyLibrary& Shell() {
  static auto* const library = new LazyLibrary({"shell32.dll"});
  return *library;
}

LazyLibrary& Ole() {
  static auto* const library = new LazyLibrary({"ole32.dll"});
  return *library;
}

std::optional<fs::path> KnownFolder(const KNOWNFOLDERID& id) {
  using GetPath = HRESULT(WINAPI*)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*);
  using FreeMemory = void(WINAPI*)(LPVOID);
  static const auto getPath = reinterpret_cast<GetPath>(Shell().Find("SHGetKnownFolderPath"));
  static const auto freeMemory = reinterpret_cast<FreeMemory>(Ole().Find("CoTaskMemFree"));
  if (getPath == nullptr || freeMemory == nullptr) {
    return std::nullopt;
  }
  wchar_t* found = nullptr;
  const HRESULT result = getPath(id, KF_FLAG_DEFAULT, nullptr, &found);
  std::optional<fs::path> folder;
  if (SUCCEEDED(result) && found != nullptr) {
    folder = fs::path(found);
  }
  freeMemory(found);  // owed even when the call failed
  return folder;
}

std::optional<fs::path> VelmFolderIn(const wchar_t* variable, const KNOWNFOLDERID& id) {
  std::optional<fs::path> base = AbsoluteFromEnvironment(variable);
  if (!base) {
    base = KnownFolder(id);
  }
  if (!base) {
    return std::nullopt;
  }
  return *base / "vantile" / "velm";
}

}  // namespace

std::optional<fs::path> UserConfigDir() {
  return VelmFolderIn(L"APPDATA", FOLDERID_RoamingAppData);
}

std::optional<fs::path> SystemConfigDir() {
  return VelmFolderIn(L"PROGRAMDATA", FOLDERID_ProgramData);
}

std::optional<fs::path> UserCacheDir() {
  return VelmFolderIn(L"LOCALAPPDATA", FOLDERID_LocalAppData);
}

std::optional<fs::path> ProgramFolder() {
  // Long paths exist: grow the buffer until the name fits.
  for (std::vector<wchar_t> name(MAX_PATH);; name.resize(name.size() * 2)) {
    const DWORD length = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) {
      return std::nullopt;
    }
    if (length < name.size()) {
      return fs::path(std::wstring(name.data(), length)).parent_path();
    }
  }
}

}  // namespace velm::platform
