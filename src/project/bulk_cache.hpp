#pragma once
// The bulk caches of a template version: archives of the package manager's
// cache, unpacked over a new project so that its first install fetches
// little or nothing. They are optional; the caller goes on without them.
#include <filesystem>
#include <string>

#include "net/download_cache.hpp"
#include "net/registry.hpp"
#include "platform/error.hpp"
#include "promise/promise.hpp"
#include "term/renderer.hpp"

namespace velm::project {

// Registry resources: "caches/template-<name>-v<version>-cache.tar.gz" and
// the platform one, "caches/template-<name>-v<version>-win32-x64-cache.tar.gz".
std::string commonYarnCacheResource(const std::string& templateName, const std::string& version);
std::string platformYarnCacheResource(const std::string& templateName, const std::string& version);

Promise<net::ProductionResourceWithIntegrity> grabPlatformYarnCacheUrlAndIntegrityPromise(
    const std::string& templateName, const std::string& version);

// The lookups and download starts of both caches, begun earlier.
struct BulkCacheDownloads {
  Promise<net::ProductionResourceWithIntegrity> commonLookup;
  Promise<net::SoonToBeDownloadedFile> commonStart;
  Promise<net::ProductionResourceWithIntegrity> platformLookup;
  Promise<net::SoonToBeDownloadedFile> platformStart;
};

// Waits for the common lookup, the platform lookup, the common start and the
// platform start, then for the platform download and the common download
// (each with its bar), and unpacks the common archive and then the platform
// one into the project. The first failure is the result.
Status getBulkCache(const BulkCacheDownloads& downloads, term::renderer::Renderer& renderer,
                    const std::filesystem::path& projectDirectory);

// Unpacks a cache archive ("*.tar.gz" or "*.tgz") over the project, safely
// (archives::ExtractArchive).
Status installYarnCache(const std::filesystem::path& archive, const std::filesystem::path& projectDirectory);

}  // namespace velm::project
