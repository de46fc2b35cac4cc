/*
 * Opens archive files with POSIX calls and picks the text of entry names for TarGzReader,
 * preferring libarchive's UTF-8 form over the raw bytes.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "archives/reader_detail.hpp"

namespace velm::archives::detail {
namespace {

// A name in UTF-8 when the archive declares one, else its bytes as they are.
std::string TextOf(const char* utf8, const char* raw) {
  if (utf8 != nullptr) {
    return utf8;
  }
  // An absent name becomes an empty string, which is how HeaderOf tells that an entry is no hard
  // link.
  return raw != nullptr ? raw : "";
}

}  // namespace

Result<platform::UniqueFd> OpenArchiveFile(const std::filesystem::path& path) {
  platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.Valid()) {
    return Fail(Error::FromErrno("open " + path.string(), errno));
  }
  return file;
}

Result<std::string> ReadStart(const platform::UniqueFd& file, std::size_t size,
                              const std::filesystem::path& path) {
  std::string start(size, '\0');
  // pread leaves the file offset alone, so libarchive later starts at byte 0 without a seek.
  const ssize_t got = ::pread(file.Get(), start.data(), size, 0);
  if (got < 0) {
    return Fail(Error::FromErrno("read " + path.string(), errno));
  }
  // A file shorter than `size` must not keep the zero padding: one byte read gives a string of
  // one.
  start.resize(static_cast<std::size_t>(got));
  return start;
}

std::string PathnameOf(archive_entry* entry) {
  return TextOf(archive_entry_pathname_utf8(entry), archive_entry_pathname(entry));
}

std::string HardlinkOf(archive_entry* entry) {
  return TextOf(archive_entry_hardlink_utf8(entry), archive_entry_hardlink(entry));
}

std::string SymlinkOf(archive_entry* entry) {
  return TextOf(archive_entry_symlink_utf8(entry), archive_entry_symlink(entry));
}

}  // namespace velm::archives::detail
