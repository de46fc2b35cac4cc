#include "project/electron.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "archives/extract.hpp"
#include "archives/walk.hpp"
#include "core/app.hpp"
#include "core/errors.hpp"
#include "core/logger.hpp"
#include "net/download_cache.hpp"
#include "net/registry.hpp"
#include "platform/files.hpp"
#include "project/dependencies.hpp"
#include "project/downloads.hpp"
#include "project/package_json.hpp"
#include "term/renderer.hpp"
#include "term/tasks.hpp"
#include "text/json.hpp"
#include "text/printable.hpp"

namespace velm::project {
namespace {

namespace fs = std::filesystem;
using term::renderer::Renderer;
using term::renderer::Spinner;

// The registry's Electron builds are the Windows ones, whatever velm runs on.
constexpr std::string_view kExecutableName = "electron.exe";
constexpr std::string_view kElectronPackage = "electron";
constexpr mode_t kPathFileMode = 0644;

// Characters that would make a version more than one path element of an address.
bool FitsInOneAddressElement(std::string_view version) {
  return std::none_of(version.begin(), version.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' || byte >= 0x7f || c == '/' || c == '\\' || c == '?' || c == '#' || c == '%';
  });
}

// Nothing when `folder` holds the electron package, otherwise why not. Its
// package.json is read as a project's is: bounded, a regular file, never
// through a link that leads out of the folder.
std::optional<std::string> whyNotElectronPackage(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    return "there is no such folder";
  }
  Result<std::string> text = readPackageJsonText(folder);
  if (!text) {
    return text.error().Text();
  }
  Result<nlohmann::json> document = text::json::ParseBounded(*text, kMaxPackageJsonDepth);
  if (!document) {
    return "its package.json " + document.error().Text();
  }
  const nlohmann::json* name = text::json::MemberAt(*document, {"name"});
  if (name == nullptr || !name->is_string()) {
    return "its package.json names no package";
  }
  const auto& named = name->get_ref<const std::string&>();
  if (named != kElectronPackage) {
    return fmt::format("its package.json names \"{}\"", text::Printable(named));
  }
  return std::nullopt;
}

// The installed electron package, wherever the build tools find it:
// workspaces hoist it to their root, package stores keep it outside the
// project. Its "dist" folder is about to be deleted, so the folder must be
// electron's own. Build tools that give no location at all are
// core::ElectronNotFoundError.
Result<fs::path> electronPackageLocation(const fs::path& projectDirectory) {
  Result<fs::path> location = resolveNodePackageLocation(projectDirectory, std::string(kElectronPackage));
  if (!location) {
    return Fail(location.error().Is(UnusableLocationError) ? location.error() : core::ElectronNotFoundError);
  }
  if (std::optional<std::string> why = whyNotElectronPackage(*location)) {
    return Fail(fmt::format("{} is not the electron package: {}", text::Printable(location->string()), *why));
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
                            text::Printable(*version)));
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
  // Before the download: a folder that is not electron's costs nothing and
  // keeps its "dist".
  Result<fs::path> location = electronPackageLocation(projectDirectory);
  if (!location) {
    return Fail(location.error());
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
