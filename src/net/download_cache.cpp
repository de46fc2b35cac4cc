#include "net/download_cache.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "config/store.hpp"
#include "core/app.hpp"
#include "core/errors.hpp"
#include "core/logger.hpp"
#include "net/registry.hpp"
#include "platform/folders.hpp"
#include "platform/unique_fd.hpp"

namespace velm::net {
namespace {

constexpr std::size_t kReadChunk = 1 << 20;

Status HashFile(const std::filesystem::path& path, Sha512& hasher) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) {
    return Fail(Error::FromErrno("open " + path.string(), errno));
  }
  std::vector<char> buffer(kReadChunk);
  for (;;) {
    const ssize_t got = ::read(fd.Get(), buffer.data(), buffer.size());
    if (got == 0) {
      return {};
    }
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Fail(Error::FromErrno("read " + path.string(), errno));
    }
    hasher.Update(buffer.data(), static_cast<std::size_t>(got));
  }
}

// Drops a file that can no longer be trusted so a fresh copy can take its place.
Status replaceUntrustedFile(const std::filesystem::path& path) {
  core::Logger::Println("Integrity check failure, removing old file and re-downloading");
  std::error_code error;
  std::filesystem::remove(path, error);
  if (error) {
    return Fail(fmt::format("remove {}: {}", path.string(), error.message()));
  }
  return {};
}

}  // namespace

Result<std::vector<std::filesystem::path>> GetCacheDirs() {
  std::vector<std::filesystem::path> folders;
  if (const std::string setting = core::App::Current().Config().GetString(config::kCache); !setting.empty()) {
    std::error_code error;
    folders.push_back(std::filesystem::absolute(setting, error));
    if (error) {
      return Fail(fmt::format("could not resolve the cache folder {}: {}", setting, error.message()));
    }
  } else if (std::optional<std::filesystem::path> user = platform::UserCacheDir()) {
    folders.push_back(*user);
  }
  if (folders.empty()) {
    return Fail("could not find a cache directory");
  }
  return folders;
}

Result<std::filesystem::path> GetCacheDir() {
  Result<std::vector<std::filesystem::path>> folders = GetCacheDirs();
  if (!folders) {
    return Fail(folders.error());
  }
  return folders->front();
}

Status CreateCacheDir() {
  Result<std::filesystem::path> folder = GetCacheDir();
  if (!folder) {
    return Fail(folder.error());
  }
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  if (error) {
    return Fail(fmt::format("mkdir {}: {}", folder->string(), error.message()));
  }
  return {};
}

Result<std::string> cacheFileNameFromUrl(std::string_view url) {
  const std::size_t end = url.find_last_not_of('/');
  std::string_view name;
  if (end != std::string_view::npos) {
    const std::string_view trimmed = url.substr(0, end + 1);
    const std::size_t slash = trimmed.rfind('/');
    name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  }
  // Such a name would make the cache folder itself, or its parent, the file
  // that gets checked and deleted.
  if (name.empty() || name == "." || name == "..") {
    return Fail(fmt::format("cannot name a cache file after the address {}", url));
  }
  return std::string(name);
}

bool checkIfFileExists(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 || errno != ENOENT;
}

Status integrityCheckFile(const std::filesystem::path& path, std::string_view integrity) {
  Result<IntegrityCheck> check = getHashFromIntegrityString(integrity);
  if (!check) {
    return Fail(check.error());
  }
  if (Status hashed = HashFile(path, check->hasher); !hashed) {
    return Fail(hashed.error());
  }
  if (check->hasher.Finish() != check->expectedDigest) {
    return Fail(core::FileIntegrityError);
  }
  return {};
}

Result<SoonToBeDownloadedFile> grabFileWithIntegrityCheck(const std::string& url,
                                                          const std::string& integrity) {
  if (Status created = CreateCacheDir(); !created) {
    return Fail(created.error());
  }
  Result<std::filesystem::path> folder = GetCacheDir();
  if (!folder) {
    return Fail(folder.error());
  }
  Result<std::string> name = cacheFileNameFromUrl(url);
  if (!name) {
    return Fail(name.error());
  }
  const std::filesystem::path savePath = *folder / *name;
  if (checkIfFileExists(savePath)) {
    if (integrityCheckFile(savePath, integrity)) {
      return SoonToBeDownloadedFile{savePath, true, nullptr};
    }
    if (Status removed = replaceUntrustedFile(savePath); !removed) {
      return Fail(removed.error());
    }
  }
  Result<IntegrityCheck> check = getHashFromIntegrityString(integrity);
  if (!check) {
    return Fail(check.error());
  }
  Result<std::shared_ptr<Transfer>> transfer = DownloadManager{}.Start({url, savePath, std::move(*check)});
  if (!transfer) {
    return Fail(transfer.error());
  }
  return SoonToBeDownloadedFile{savePath, false, std::move(*transfer)};
}

Promise<SoonToBeDownloadedFile> grabFileWithIntegrityCheckPromiseOnStart(const std::string& url,
                                                                         const std::string& integrity) {
  return PromiseFromWork<SoonToBeDownloadedFile>(
      [url, integrity] { return grabFileWithIntegrityCheck(url, integrity); });
}

}  // namespace velm::net
