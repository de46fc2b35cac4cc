/*
 * Walks the entries of an archive in order and calls a visitor for each, from memory or from a
 * file. The memory walk reads an entry's contents before the visit, while the file walk passes an
 * Entry that reads them on request. Either ends at the last entry, at the first error, or when the
 * visitor returns core::ErrStopWalk.
 */
#include "archives/walk.hpp"

#include <fmt/format.h>

#include "archives/names.hpp"
#include "archives/reader.hpp"
#include "core/errors.hpp"

namespace velm::archives {
namespace {

// How a walk ends on a visitor's error: core::ErrStopWalk is a success.
Status Visited(const Header& header, Status visited) {
  // Call it only with a failed status, as both walks do.
  const Error& cause = visited.error();
  if (cause.Is(core::ErrStopWalk)) {
    return {};
  }
  return Fail(Error::Wrap(fmt::format("walking {}: {}", Printable(header.name), cause.Text()), cause));
}

}  // namespace

Status WalkMemoryTar(std::string_view archive, const WalkFn& walkFn, std::int64_t maxEntryBytes) {
  Result<TarGzReader> reader = TarGzReader::FromMemory(archive);
  if (!reader) {
    return Fail(reader.error());
  }
  for (;;) {
    Result<archive_entry*> next = reader->Next();
    if (!next) {
      return Fail(next.error());
    }
    if (*next == nullptr) {
      return {};
    }
    const Header header = HeaderOf(*next);
    Result<std::string> contents = reader->ReadContents(header, maxEntryBytes);
    if (!contents) {
      return Fail(contents.error());
    }
    if (Status visited = walkFn(header, *contents); !visited) {
      return Visited(header, std::move(visited));
    }
  }
}

Result<std::string_view> Entry::Contents() {
  // Kept after the first read, because the stream moves forward only and could not deliver the
  // same bytes again.
  if (!contents_) {
    Result<std::string> read = reader_.ReadContents(header_, maxBytes_);
    if (!read) {
      return Fail(read.error());
    }
    contents_ = std::move(*read);
  }
  return *contents_;
}

Status CheckFormatByFilename(const std::filesystem::path& archive) {
  const std::u8string name = archive.u8string();
  // The comparison is case-sensitive: "a.tgz" passes and "a.TGZ" does not.
  if (name.ends_with(u8".tar.gz") || name.ends_with(u8".tgz")) {
    return {};
  }
  return Fail(
      fmt::format("format unrecognized by filename: {}",
                  Printable(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()))));
}

Status WalkArchiveFile(const std::filesystem::path& archive, const VisitFn& visit,
                       std::int64_t maxEntryBytes) {
  if (Status named = CheckFormatByFilename(archive); !named) {
    return named;
  }
  Result<TarGzReader> reader = TarGzReader::FromFile(archive);
  if (!reader) {
    return Fail(reader.error());
  }
  for (;;) {
    Result<archive_entry*> next = reader->Next();
    if (!next) {
      return Fail("opening next file: " + next.error().Text());
    }
    if (*next == nullptr) {
      return {};
    }
    // Refers to the reader and lives for one turn of the loop, so a visitor must not keep it.
    // Contents it does not ask for are skipped by the following Next.
    Entry entry(HeaderOf(*next), *reader, maxEntryBytes);
    Status visited = visit(entry);
    if (!visited) {
      return Visited(entry.header(), std::move(visited));
    }
  }
}

}  // namespace velm::archives
