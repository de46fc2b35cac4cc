/*
 * Carries out the file-system steps of saving the configuration on POSIX, with owner-only modes
 * for files and folders. Writing is left to the platform layer, while folder creation and setting
 * a file aside call the system directly and turn errno into an Error.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "config/files.hpp"
#include "platform/files.hpp"

namespace velm::config::files {
namespace {

constexpr mode_t kOwnerOnlyFile = 0600;
constexpr mode_t kOwnerOnlyFolder = 0700;

bool IsFolder(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(path, ignored);
}

}  // namespace

Status WriteAtomically(const std::filesystem::path& target, std::string_view text) {
  return platform::ReplaceFile(target, text, kOwnerOnlyFile);
}

Status CreatePrivateFolders(const std::filesystem::path& folder) {
  if (IsFolder(folder)) {
    return {};  // the usual case, every run: one look instead of one per level
  }
  std::filesystem::path current;
  // Walks from the root down: for /home/ann/velm it tries /, /home, /home/ann and then the whole
  // path. Folders that already exist keep their mode.
  for (const std::filesystem::path& part : folder) {
    current /= part;
    if (::mkdir(current.c_str(), kOwnerOnlyFolder) == 0) {
      continue;
    }
    // Kept at once, because the IsFolder call below may overwrite errno.
    const int problem = errno;
    // EEXIST is fine for a folder, even one that another process has just made; a plain file in
    // the way is reported as ENOTDIR.
    if (problem != EEXIST || !IsFolder(current)) {
      return Fail(Error::FromErrno("mkdir " + current.string(), problem == EEXIST ? ENOTDIR : problem));
    }
  }
  return {};
}

Result<std::filesystem::path> SetAside(const std::filesystem::path& file) {
  std::filesystem::path aside = file;
  aside += ".broken";
  if (::rename(file.c_str(), aside.c_str()) != 0) {
    return Fail(Error::FromErrno("rename " + file.string() + " " + aside.string(), errno));
  }
  return aside;
}

}  // namespace velm::config::files
