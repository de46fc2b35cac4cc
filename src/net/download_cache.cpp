/*
 * Keeps one file per address name in a cache folder and hands it back for as long as its digest
 * matches. grabFileWithIntegrityCheck drives the rest: it vets the address, creates and resolves
 * the folder, derives the file's path, then either returns the file found there or starts a
 * transfer into that same path. A file already present is hashed again on each request, since no
 * record of earlier checks is kept. Failures travel as values and the first one ends the request.
 * The promise variant runs the same function as background work.
 */
#include "net/download_cache.hpp"

#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <vector>

#include "config/store.hpp"
#include "core/app.hpp"
#include "core/digest.hpp"
#include "core/errors.hpp"
#include "core/logger.hpp"
#include "http/curl.hpp"
#include "net/registry.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "text/printable.hpp"

namespace velm::net {
namespace {

// 1,048,576 bytes, so the memory HashFile needs does not grow with the file.
constexpr std::size_t kReadChunk = 1 << 20;

// Feeds the file to the caller's hasher piece by piece and leaves Finish to the caller. After a
// failed read the hasher has already absorbed the earlier pieces, so it must not be finished or
// reused.
Status HashFile(const std::filesystem::path& path, core::Sha512& hasher) {
  Result<platform::RegularFile> file = platform::RegularFile::Open(path);
  if (!file) {
    return Fail(Error::Wrap("open " + path.string(), file.error()));
  }
  std::vector<char> buffer(kReadChunk);
  for (;;) {
    Result<std::size_t> got = file->Read(buffer.data(), buffer.size());
    if (!got) {
      return Fail(Error::Wrap("read " + path.string(), got.error()));
    }
    // Zero bytes read marks the end of the file. An empty file gets here on the first pass and
    // counts as success with nothing hashed.
    if (*got == 0) {
      return {};
    }
    hasher.Update(buffer.data(), *got);
  }
}

// Drops a file that can no longer be trusted so a fresh copy can take its
// place. unlink, unlike remove, never takes a folder, should one stand there.
Status replaceUntrustedFile(const std::filesystem::path& path) {
  core::Logger::Println("Integrity check failure, removing old file and re-downloading");
  return platform::RemoveFile(path);
}

// WhyNotHttpAddress returns a reason or nothing, so an empty optional is the good case here.
Status CheckDownloadAddress(std::string_view url) {
  if (std::optional<std::string> why = http::WhyNotHttpAddress(url)) {
    return Fail(fmt::format("refusing to download from \"{}\": {}", text::Printable(url), *why));
  }
  return {};
}

// The file of `url` in the cache folder `folder`: one plain name directly
// inside it, the only thing the cache ever checks, replaces or removes.
Result<std::filesystem::path> CacheFilePath(const std::filesystem::path& folder, std::string_view url) {
  Result<std::string> name = cacheFileNameFromUrl(url);
  if (!name) {
    return Fail(name.error());
  }
  const std::filesystem::path file = folder / *name;
  // The length 2 is spelled out because a view built from the literal alone would end at the NUL
  // and look for the slash only.
  const bool plain = name->find_first_of(std::string_view("/\0", 2)) == std::string::npos;
  // Appending an empty element gives the folder a trailing separator, and parent_path then strips
  // it. A setting of "/a/cache" and one of "/a/cache/" thus both compare as "/a/cache", the parent
  // of "/a/cache/x.tgz".
  if (!plain || file.parent_path() != (folder / "").parent_path() || file.filename() != *name) {
    return Fail(fmt::format("cannot name a cache file after the address {}", text::Printable(url)));
  }
  return file;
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
  // Reached with an empty list only when the setting is empty and the platform knows no user cache
  // folder.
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
  // front() relies on GetCacheDirs failing rather than returning an empty list.
  return folders->front();
}

Status CreateCacheDir() {
  Result<std::filesystem::path> folder = GetCacheDir();
  if (!folder) {
    return Fail(folder.error());
  }
  std::error_code error;
  // An existing folder is not an error for create_directories, so this can run before every
  // download.
  std::filesystem::create_directories(*folder, error);
  if (error) {
    return Fail(fmt::format("mkdir {}: {}", folder->string(), error.message()));
  }
  return {};
}

Result<std::string> cacheFileNameFromUrl(std::string_view url) {
  const std::size_t end = url.find_last_not_of('/');
  std::string_view name;
  // Empty text or nothing but slashes skips this block, and the empty name is refused below.
  if (end != std::string_view::npos) {
    const std::string_view trimmed = url.substr(0, end + 1);
    const std::size_t slash = trimmed.rfind('/');
    name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  }
  // Such a name would make the cache folder itself, or its parent, the file
  // that gets checked and deleted.
  if (name.empty() || name == "." || name == "..") {
    return Fail(fmt::format("cannot name a cache file after the address {}", text::Printable(url)));
  }
  return std::string(name);
}

bool checkIfFileExists(const std::filesystem::path& path) {
  // Only a known absence is one: a file that cannot be looked at may be there.
  std::error_code error;
  (void)std::filesystem::status(path, error);
  return error != std::errc::no_such_file_or_directory;
}

// Parses the integrity string anew on each call, because a hasher serves a single digest.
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
  if (Status valid = CheckDownloadAddress(url); !valid) {
    return Fail(valid.error());
  }
  if (Status created = CreateCacheDir(); !created) {
    return Fail(created.error());
  }
  Result<std::filesystem::path> folder = GetCacheDir();
  if (!folder) {
    return Fail(folder.error());
  }
  Result<std::filesystem::path> file = CacheFilePath(*folder, url);
  if (!file) {
    return Fail(file.error());
  }
  const std::filesystem::path& savePath = *file;
  if (checkIfFileExists(savePath)) {
    // A file that cannot be opened or read is handled like one with the wrong digest: it is
    // removed and fetched again.
    if (integrityCheckFile(savePath, integrity)) {
      return SoonToBeDownloadedFile{savePath, true, nullptr};
    }
    if (Status removed = replaceUntrustedFile(savePath); !removed) {
      return Fail(removed.error());
    }
  }
  // The check above used up its own hasher, so the transfer needs a fresh one to feed while the
  // bytes arrive.
  Result<IntegrityCheck> check = getHashFromIntegrityString(integrity);
  if (!check) {
    return Fail(check.error());
  }
  Result<std::shared_ptr<Transfer>> transfer = DownloadManager{}.Start({url, savePath, std::move(*check)});
  if (!transfer) {
    return Fail(transfer.error());
  }
  // The transfer may still be running here, so SavePath must not be read until Response has ended
  // without an error.
  return SoonToBeDownloadedFile{savePath, false, std::move(*transfer)};
}

Promise<SoonToBeDownloadedFile> grabFileWithIntegrityCheckPromiseOnStart(const std::string& url,
                                                                         const std::string& integrity) {
  // Both strings are captured by value, since the work may run after the caller's arguments are
  // gone.
  return PromiseFromWork<SoonToBeDownloadedFile>(
      [url, integrity] { return grabFileWithIntegrityCheck(url, integrity); });
}

}  // namespace velm::net
