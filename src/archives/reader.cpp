/*
 * Opens gzip-compressed tar archives and turns their entries into Header values and contents. Both
 * ways in check the first bytes, build a handle, open it and then ask libarchive which filter it
 * really chose; only then does a reader exist. From there the calls follow the stream: Next moves
 * to an entry, HeaderOf copies what it says, and ReadContents takes its data, which has to happen
 * before the next call to Next. Errors from libarchive pass through ErrorText, which makes them
 * printable.
 */
#include "archives/reader.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "archives/names.hpp"
#include "archives/reader_detail.hpp"

namespace velm::archives {
namespace {

// Large reads keep the system calls for a big archive few.
constexpr std::size_t kFileBlock = std::size_t{1} << 20;
constexpr std::size_t kContentsChunk = std::size_t{64} << 10;
constexpr std::int64_t kMiB = std::int64_t{1} << 20;

constexpr std::string_view kGzipMagic = "\x1f\x8b";
constexpr std::string_view kNotGzip = "gzip: invalid header";

// Whether the stream starts as gzip, checked before libarchive opens it: it
// reads the first tar header while opening, and bytes that are not gzip at all
// should say so rather than fail as an unknown archive format.
Status CheckGzipMagic(std::string_view start) {
  if (!start.starts_with(kGzipMagic)) {
    return Fail(std::string(kNotGzip));
  }
  return {};
}

Status CheckGzipMagic(const platform::UniqueFd& file, const std::filesystem::path& path) {
  Result<std::string> start = detail::ReadStart(file, kGzipMagic.size(), path);
  if (!start) {
    return Fail(start.error());
  }
  return CheckGzipMagic(*start);
}

// The magic number alone does not stop libarchive from taking the bytes as
// another format; velm only reads gzip.
Status CheckGzipFilter(archive* handle) {
  // libarchive counts the raw input as a filter too, so plain data has a count of 1 and gzip data
  // 2. Index 0 is the filter closest to the tar reader.
  if (archive_filter_count(handle) < 2 || archive_filter_code(handle, 0) != ARCHIVE_FILTER_GZIP) {
    return Fail(std::string(kNotGzip));
  }
  return {};
}

// 2097152 becomes "2 MiB", and 1500, not a whole number of MiB, stays "1500 bytes".
std::string Describe(std::int64_t bytes) {
  return bytes % kMiB == 0 ? fmt::format("{} MiB", bytes / kMiB) : fmt::format("{} bytes", bytes);
}

EntryType TypeOf(archive_entry* entry) {
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
      return EntryType::Regular;
    case AE_IFDIR:
      return EntryType::Directory;
    case AE_IFLNK:
      return EntryType::Symlink;
    case AE_IFCHR:
      return EntryType::CharDevice;
    case AE_IFBLK:
      return EntryType::BlockDevice;
    case AE_IFIFO:
      return EntryType::Fifo;
    default:
      return EntryType::Other;
  }
}

// A time the archive does not give becomes the clock's epoch, the same value as a recorded time of
// zero.
std::chrono::system_clock::time_point TimeOf(bool set, time_t seconds, long nanoseconds) {
  if (!set) {
    return {};
  }
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(seconds) +
                                                                      std::chrono::nanoseconds(nanoseconds)));
}

}  // namespace

Result<TarGzReader::Owned> TarGzReader::NewHandle() {
  Owned handle(archive_read_new());
  if (!handle) {
    return Fail("out of memory");
  }
  // What the handle may recognise has to be registered before it is opened, because opening
  // already picks the filter and the format.
  archive_read_support_filter_gzip(handle.get());
  archive_read_support_format_tar(handle.get());
  // A gzip stream of no bytes at all is an archive without entries.
  archive_read_support_format_empty(handle.get());
  return handle;
}

Result<TarGzReader> TarGzReader::FromMemory(std::string_view bytes) {
  if (Status gzip = CheckGzipMagic(bytes); !gzip) {
    return Fail(gzip.error());
  }
  Result<Owned> handle = NewHandle();
  if (!handle) {
    return Fail(handle.error());
  }
  if (archive_read_open_memory(handle->get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return Fail(ErrorText(handle->get()));
  }
  if (Status gzip = CheckGzipFilter(handle->get()); !gzip) {
    return Fail(gzip.error());
  }
  return TarGzReader(platform::UniqueFd(), std::move(*handle));
}

Result<TarGzReader> TarGzReader::FromFile(const std::filesystem::path& path) {
  Result<platform::UniqueFd> file = detail::OpenArchiveFile(path);
  if (!file) {
    const Error& cause = file.error();
    return Fail(Error::Wrap("opening archive file: " + cause.Text(), cause));
  }
  if (Status gzip = CheckGzipMagic(*file, path); !gzip) {
    return Fail("opening archive: " + gzip.error().Text());
  }
  Result<Owned> handle = NewHandle();
  if (!handle) {
    return Fail(handle.error());
  }
  // Once the stream is known to be gzip, what fails here is the reading of
  // the first entry.
  if (archive_read_open_fd(handle->get(), file->Get(), kFileBlock) != ARCHIVE_OK) {
    return Fail("opening next file: " + ErrorText(handle->get()));
  }
  if (Status gzip = CheckGzipFilter(handle->get()); !gzip) {
    return Fail("opening archive: " + gzip.error().Text());
  }
  // libarchive does not close a descriptor it was given, so the reader takes the file along and
  // keeps it open as long as the handle reads from it.
  return TarGzReader(std::move(*file), std::move(*handle));
}

Result<archive_entry*> TarGzReader::Next() {
  archive_entry* entry = nullptr;
  const int status = archive_read_next_header(handle_.get(), &entry);
  if (status == ARCHIVE_EOF) {
    return nullptr;
  }
  // Status codes fall as they get worse: a warning, or anything milder, still delivers a usable
  // entry, and only ARCHIVE_FAILED and ARCHIVE_FATAL lie below ARCHIVE_WARN.
  if (status < ARCHIVE_WARN) {
    return Fail(ErrorText(handle_.get()));
  }
  return entry;
}

Result<std::string> TarGzReader::ReadContents(const Header& header, std::int64_t limit) {
  const auto tooLarge = [&] {
    return Fail(fmt::format("entry {} is larger than {}", Printable(header.name), Describe(limit)));
  };
  // The declared size is tested first, so that an oversized entry fails before memory is reserved
  // for it. The loop below still counts the bytes that really arrive.
  if (header.size > limit) {
    return tooLarge();
  }
  std::string contents;
  // A negative size cast to size_t would ask for an enormous reservation, hence the floor of 0.
  contents.reserve(static_cast<std::size_t>(std::max<std::int64_t>(header.size, 0)));
  char chunk[kContentsChunk];
  for (;;) {
    const la_ssize_t got = archive_read_data(handle_.get(), chunk, sizeof(chunk));
    if (got == 0) {
      return contents;
    }
    if (got < 0) {
      return Fail(ErrorText(handle_.get()));
    }
    // Tested before appending, so `contents` never grows past the limit. With a limit of 100000, a
    // first chunk of 65536 fits, and a second of the same size would make 131072 and fails.
    if (static_cast<std::int64_t>(contents.size()) + got > limit) {
      return tooLarge();
    }
    contents.append(chunk, static_cast<std::size_t>(got));
  }
}

Header HeaderOf(archive_entry* entry) {
  Header header;
  header.name = detail::PathnameOf(entry);
  // The hard link target is looked at before the file type, because libarchive marks a hard link
  // by its target and not by a type of its own, so TypeOf could not report one.
  std::string hardlink = detail::HardlinkOf(entry);
  if (!hardlink.empty()) {
    header.type = EntryType::HardLink;
    header.linkname = std::move(hardlink);
  } else {
    header.type = TypeOf(entry);
    header.linkname = detail::SymlinkOf(entry);
  }
  // Keeps the nine permission bits with set-user-ID, set-group-ID and sticky, and nothing above
  // them.
  header.mode = static_cast<std::uint32_t>(archive_entry_perm(entry)) & 07777U;
  header.size = archive_entry_size(entry);
  header.modified = TimeOf(archive_entry_mtime_is_set(entry) != 0, archive_entry_mtime(entry),
                           archive_entry_mtime_nsec(entry));
  header.accessed = TimeOf(archive_entry_atime_is_set(entry) != 0, archive_entry_atime(entry),
                           archive_entry_atime_nsec(entry));
  header.changed = TimeOf(archive_entry_ctime_is_set(entry) != 0, archive_entry_ctime(entry),
                          archive_entry_ctime_nsec(entry));
  return header;
}

std::string ErrorText(archive* handle) {
  // Describes the handle's latest failure, so ask before making another call on it; the text may
  // be null when none was recorded.
  const char* text = archive_error_string(handle);
  return Printable(text != nullptr ? text : "unknown archive error");
}

}  // namespace velm::archives
