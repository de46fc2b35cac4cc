#pragma once
// The per-user download cache: registry files kept under the last element of
// their address and reused while their SHA-512 digest still matches.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/download.hpp"
#include "platform/error.hpp"
#include "promise/promise.hpp"

namespace velm::net {

// A download that has started, or a file the cache already held.
struct SoonToBeDownloadedFile {
  std::filesystem::path SavePath;
  bool Cached = false;
  // Absent when Cached; otherwise wait for it and read its error before use.
  std::shared_ptr<Transfer> Response;
};

// The candidate cache folders (one): the `cache` setting (relative to the
// current directory) when not empty, else the per-user cache folder.
Result<std::vector<std::filesystem::path>> GetCacheDirs();
Result<std::filesystem::path> GetCacheDir();
// Creates the cache folder with its parents.
Status CreateCacheDir();

// The cache's file name for `url`: the last path element of the address text
// (query included). Names that would point at a folder ("", ".", "..", "/")
// are refused.
Result<std::string> cacheFileNameFromUrl(std::string_view url);

// False only when the file is known not to exist.
bool checkIfFileExists(const std::filesystem::path& path);

// Success when the file's digest matches; core::FileIntegrityError when it differs.
Status integrityCheckFile(const std::filesystem::path& path, std::string_view integrity);

// Reuses a matching cached file, or starts a verified download into the
// cache and returns as soon as it is under way. An address that is not an
// http or https URL (http::WhyNotHttpAddress) is refused with "refusing to
// download from "<address>": <why>" before any file or folder is touched;
// the only file the cache then checks, replaces or removes is the one named
// after the address, directly inside the cache folder.
Result<SoonToBeDownloadedFile> grabFileWithIntegrityCheck(const std::string& url,
                                                          const std::string& integrity);
Promise<SoonToBeDownloadedFile> grabFileWithIntegrityCheckPromiseOnStart(const std::string& url,
                                                                         const std::string& integrity);

}  // namespace velm::net
