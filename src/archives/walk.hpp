#pragma once
// Walking gzip-compressed tar archives, held in memory or in a file. Every
// archive velm reads goes through this module (see also extract.hpp and
// files.hpp for writing what is read), so the limits and the error texts are
// the same for every caller.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.hpp"

namespace velm::archives {

// The tar type flags velm tells apart.
enum class EntryType : char {
  Regular = '0',
  HardLink = '1',
  Symlink = '2',
  CharDevice = '3',
  BlockDevice = '4',
  Directory = '5',
  Fifo = '6',
  Other = '?',  // sockets and whatever else a reader may report
};

// An entry's tar header, as the archive gives it.
struct Header {
  std::string name;
  EntryType type = EntryType::Regular;
  std::uint32_t mode = 0;  // permission, set-id and sticky bits
  std::int64_t size = 0;
  std::chrono::system_clock::time_point modified{};  // the epoch when the archive has none
  std::chrono::system_clock::time_point accessed{};
  std::chrono::system_clock::time_point changed{};
  std::string linkname;  // the target of a link, empty otherwise
};

// The most an entry read into memory may hold.
inline constexpr std::int64_t kMaxEntryBytes = std::int64_t{256} << 20;

// Called with each entry and its complete contents. Returning core::ErrStopWalk
// (cli/errors.hpp) ends the walk with success.
using WalkFn = std::function<Status(const Header& header, std::string_view contents)>;

// Walks the gzip-compressed tar in `archive`. Bytes that are not gzip fail
// before any call of `walkFn`; read errors are returned as they are; an
// error of `walkFn` becomes "walking <name>: <error>".
Status WalkMemoryTar(std::string_view archive, const WalkFn& walkFn,
                     std::int64_t maxEntryBytes = kMaxEntryBytes);

class TarGzReader;

// An entry met while walking an archive file. Its contents are read only if
// asked for; an entry left unread is skipped.
class Entry {
 public:
  [[nodiscard]] const Header& header() const { return header_; }
  // The complete contents, read on the first call; valid during the visit.
  Result<std::string_view> Contents();

  Entry(Header header, TarGzReader& reader, std::int64_t maxBytes)
      : header_(std::move(header)), reader_(reader), maxBytes_(maxBytes) {}

 private:
  Header header_;
  TarGzReader& reader_;
  std::int64_t maxBytes_;
  std::optional<std::string> contents_;
};

using VisitFn = std::function<Status(Entry& entry)>;

// Fails with "format unrecognized by filename: <path>" unless `archive`
// ends in ".tar.gz" or ".tgz", the only format velm reads.
Status CheckFormatByFilename(const std::filesystem::path& archive);

// Walks the archive file `archive` in archive order. Errors: the name rule
// above, "opening archive file: ...", "opening archive: ..." (also for
// contents that are not gzip), "opening next file: ...", and
// "walking <name>: <error>" for an error of `visit` other than core::ErrStopWalk.
Status WalkArchiveFile(const std::filesystem::path& archive, const VisitFn& visit,
                       std::int64_t maxEntryBytes = kMaxEntryBytes);

}  // namespace velm::archives
