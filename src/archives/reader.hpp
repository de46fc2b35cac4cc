#pragma once
// The one way velm opens an archive for reading: a gzip-compressed tar
// (ustar, PAX or GNU headers), from memory or from a file.
#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "archives/walk.hpp"
#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

namespace velm::archives {

class TarGzReader {
 public:
  // `bytes` must outlive the reader. Fails unless they are gzip data.
  static Result<TarGzReader> FromMemory(std::string_view bytes);
  // Errors: "opening archive file: ...", "opening archive: ..." and, for a
  // first entry that cannot be read, "opening next file: ...".
  static Result<TarGzReader> FromFile(const std::filesystem::path& path);

  // The next entry, valid until the next call; nullptr after the last one.
  // Whatever was left unread of the entry before is skipped.
  Result<archive_entry*> Next();
  // The rest of the current entry's contents, at most `limit` bytes.
  Result<std::string> ReadContents(const Header& header, std::int64_t limit);

  [[nodiscard]] archive* Handle() const { return handle_.get(); }
  // The archive file; invalid for an archive in memory.
  [[nodiscard]] const platform::UniqueFd& File() const { return file_; }

 private:
  struct Free {
    void operator()(archive* handle) const { archive_read_free(handle); }
  };
  using Owned = std::unique_ptr<archive, Free>;
  static Result<Owned> NewHandle();
  TarGzReader(platform::UniqueFd file, Owned handle) : file_(std::move(file)), handle_(std::move(handle)) {}

  platform::UniqueFd file_;  // declared first: the handle reading it goes first
  Owned handle_;
};

// The header of `entry`, names in UTF-8 where the archive says so.
Header HeaderOf(archive_entry* entry);

// The last error of `handle`, fit to show.
std::string ErrorText(archive* handle);

}  // namespace velm::archives
