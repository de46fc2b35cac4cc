#include "project/electron.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "archives/extract.hpp"
#include "archives/walk.hpp"
#include "core/app.hpp"
#include "core/errors.hpp"
#include "core/logger.hpp"
#include "core/printable.hpp"
#include "net/download_cache.hpp"
#include "net/registry.hpp"
#include "platform/files.hpp"
#include "project/dependencies.hpp"
#include "project/downloads.hpp"
#include "project/package_json.hpp"
#include "term/renderer.hpp"
#include "term/tasks.hpp"

namespace velm::project {
namespace {

namespace fs = std::filesystem;
using term::renderer::Renderer;
using term::renderer::Spinner;

// The registry's Electron builds are the Windows ones, whatever velm runs on.
constexpr std::string_view kExecutableName = "electron.exe";
constexpr mode_t kPathFileMode = 0644;

// Characters that would make a version more than one path element of an address.
bool FitsInOneAddressElement(std::string_view version) {
  return std::none_of(version.begin(), version.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' || byte >= 0x7f || c == '/' || c == '\\' || c == '?' || c == '#' || c == '%';
  });
}

bool IsInside(const fs::path& folder, const fs::path& path) {
  std::error_code error;
  const fs::path root = fs::canonical(folder, error);
  if (error) {
    return false;
  }
  const fs::path resolved = fs::canonical(path, error);
  if (error) {
    return false;
  }
  const fs::path relative = resolved.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

// The installed electron package, which must belong to the project: its
// "dist" folder is about to be deleted.
Result<fs::path> electronPackageLocation(const fs::path& projectDirectory) {
  Result<fs::path> location = resolveNodePackageLocation(projectDirectory, "electron");
  if (!location || !IsInside(projectDirectory, *location)) {
    return Fail(core::ElectronNotFoundError);
  }
  return location;
}

Status replaceDist(const fs::path& archive, const fs::path& packageLocation) {
  const fs::path dist = packageLocation / "dist";
  std::error_code error;
  fs::remove_all(dist, error);
  if (error) {
    return Fail(fmt::format("removing {}: {}", dist.string(), error.message()));
  }
  if (Status unpacked = archives::ExtractArchive(archive, dist); !unpacked) {
    return unpacked;
  }
  return platform::ReplaceFile(packageLocation / "path.txt", kExecutableName, kPathFileMode);
}

}  // namespace

Result<std::string> getElectronVersionFromPackageJSON(const fs::path& projectDirectory) {
  Result<std::string> version = getPackageJsonKeyString(projectDirectory, {"devDependencies", "electron"});
  if (!version) {
    return Fail(version.error());
  }
  if (version->empty()) {
    return Fail("devDependencies.electron in package.json is not a version");
  }
  if (!FitsInOneAddressElement(*version)) {
    return Fail(fmt::format("devDependencies.electron in package.json is not a version: {}",
                            core::Printable(*version)));
  }
  return version;
}

std::string electronResourceName(const std::string& version) {
  return "electron/electron-v" + version + "-win32-x64.tar.gz";
}

Status installElectron(const fs::path& projectDirectory, bool sandbox) {
  if (sandbox) {
    core::Logger::Println("Installing Electron - sandbox version");
  }
  const std::shared_ptr<Renderer> renderer = Renderer::New();
  if (Status started = renderer->Start(); !started) {
    return started;
  }
  const term::renderer::RendererStopper stopper(renderer);

  const auto fetching = Spinner::NewSpinner("Fetching Electron Version...", "");
  renderer->AddComponent(fetching);
  const std::shared_ptr<core::UsageEvent> event =
      core::App::Current().Session()->AddEvent("electron-install");
  Result<std::string> version = getElectronVersionFromPackageJSON(projectDirectory);
  if (!version) {
    return Fail(version.error());
  }
  Result<net::ProductionResourceWithIntegrity> resource =
      net::getUrlAndIntegrityForResource(electronResourceName(*version));
  if (!resource) {
    return Fail(resource.error());
  }
  renderer->RemoveComponent(fetching);

  const auto downloading = term::renderer::Text::NewText("Downloading Electron...");
  renderer->AddComponent(downloading);
  Result<net::SoonToBeDownloadedFile> download =
      net::grabFileWithIntegrityCheck(resource->Url, resource->Integrity);
  if (!download) {
    return Fail(download.error());
  }
  const Status downloaded = waitForDownload(*renderer, *download);
  renderer->RemoveComponent(downloading);
  if (!downloaded) {
    return downloaded;
  }
  event->SetMetadata("cached", download->Cached);
  renderer->SuccessfulTask("Downloaded Electron");

  const auto unpacking = Spinner::NewSpinner("Unpacking Electron...", "");
  renderer->AddComponent(unpacking);
  if (Status named = archives::CheckFormatByFilename(download->SavePath); !named) {
    return named;
  }
  Result<fs::path> location = electronPackageLocation(projectDirectory);
  if (!location) {
    return Fail(location.error());
  }
  if (Status replaced = replaceDist(download->SavePath, *location); !replaced) {
    return replaced;
  }
  event->SetDuration();
  renderer->RemoveComponent(unpacking);
  if (Status stopped = renderer->Stop(); !stopped) {
    return stopped;
  }
  term::printSuccessfulTask("Unpacked Electron");
  return {};
}

}  // namespace velm::project
