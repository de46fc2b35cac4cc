/*
 * Finishes the bulk cache downloads that were begun earlier and unpacks them into the project.
 * getBulkCache first awaits the lookups and starts, then waits for both transfers through
 * waitForDownload, and only then hands each saved archive to installYarnCache. No archive is
 * unpacked unless both downloads succeeded.
 */
#include "project/bulk_cache.hpp"

#include "archives/extract.hpp"
#include "project/downloads.hpp"

namespace velm::project {
namespace {

namespace fs = std::filesystem;
using term::renderer::Renderer;

// `kind` goes straight after the version and brings its own leading hyphen: "blank", "1.2.0" and
// "-win32-x64" give "caches/template-blank-v1.2.0-win32-x64-cache.tar.gz". An empty `kind` gives
// the common name.
std::string cacheResource(const std::string& templateName, const std::string& version, const char* kind) {
  return "caches/template-" + templateName + "-v" + version + kind + "-cache.tar.gz";
}

}  // namespace

std::string commonYarnCacheResource(const std::string& templateName, const std::string& version) {
  return cacheResource(templateName, version, "");
}

std::string platformYarnCacheResource(const std::string& templateName, const std::string& version) {
  return cacheResource(templateName, version, "-win32-x64");
}

Promise<net::ProductionResourceWithIntegrity> grabPlatformYarnCacheUrlAndIntegrityPromise(
    const std::string& templateName, const std::string& version) {
  return net::getUrlAndIntegrityForResourcePromise(platformYarnCacheResource(templateName, version));
}

Status getBulkCache(const BulkCacheDownloads& downloads, Renderer& renderer,
                    const fs::path& projectDirectory) {
  // Only the error of a lookup matters here; what the download needs comes from the start
  // promises.
  if (auto lookup = downloads.commonLookup.Await(); !lookup) {
    return Fail(lookup.error());
  }
  if (auto lookup = downloads.platformLookup.Await(); !lookup) {
    return Fail(lookup.error());
  }
  const Result<net::SoonToBeDownloadedFile> common = downloads.commonStart.Await();
  if (!common) {
    return Fail(common.error());
  }
  const Result<net::SoonToBeDownloadedFile> platform = downloads.platformStart.Await();
  if (!platform) {
    return Fail(platform.error());
  }
  const auto downloading = term::renderer::Text::NewText(" Downloading bulk cache...");
  renderer.AddComponent(downloading);
  // Both transfers are waited for before either result is checked, so the label is removed on
  // success and failure alike. If both fail, the common cache's error is the one returned.
  const Status platformDownloaded = waitForDownload(renderer, *platform);
  const Status commonDownloaded = waitForDownload(renderer, *common);
  renderer.RemoveComponent(downloading);
  if (!commonDownloaded) {
    return commonDownloaded;
  }
  if (!platformDownloaded) {
    return platformDownloaded;
  }
  const auto extracting = term::renderer::Spinner::NewSpinner("Extracting cache...", "");
  renderer.AddComponent(extracting);
  for (const fs::path& archive : {common->SavePath, platform->SavePath}) {
    if (Status installed = installYarnCache(archive, projectDirectory); !installed) {
      return installed;
    }
  }
  renderer.RemoveComponent(extracting);
  return {};
}

Status installYarnCache(const fs::path& archive, const fs::path& projectDirectory) {
  return archives::ExtractArchive(archive, projectDirectory);
}

}  // namespace velm::project
