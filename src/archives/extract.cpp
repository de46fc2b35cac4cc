#include "archives/extract.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archives/extract_detail.hpp"
#include "archives/names.hpp"
#include "archives/reader.hpp"
#include "archives/working_folder.hpp"
#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

namespace velm::archives {
namespace {

namespace fs = std::filesystem;

// libarchive refuses ".." and writing through symbolic links itself, and
// absolute names when it gets names relative to the folder (see
// ExtractOnThreadOfItsOwn); Extractor refuses all three before it.
constexpr int kDiskOptions = ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                             ARCHIVE_EXTRACT_SECURE_NODOTDOT;
constexpr unsigned kPermissionBits = 0777;
constexpr unsigned kOwnerWrite = 0200;

struct WriteFree {
  void operator()(archive* handle) const { archive_write_free(handle); }
};
using DiskWriter = std::unique_ptr<archive, WriteFree>;

Result<DiskWriter> NewDiskWriter(const platform::UniqueFd& archiveFile, bool relativeNames) {
  DiskWriter disk(archive_write_disk_new());
  if (!disk) {
    return Fail("out of memory");
  }
  archive_write_disk_set_options(disk.get(),
                                 kDiskOptions | (relativeNames ? ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS : 0));
  // An archive unpacked over the folder it lies in must not overwrite itself.
  detail::SkipArchiveFile(disk.get(), archiveFile);
  return disk;
}

Result<fs::path> PrepareFolder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    return Fail(fmt::format("creating {}: {}", folder.string(), error.message()));
  }
  fs::path root = fs::canonical(folder, error);
  if (error) {
    return Fail(fmt::format("resolving {}: {}", folder.string(), error.message()));
  }
  return root;
}

// The path of the UTF-8 `relative`, in the system's own separators: the
// paths libarchive's Windows writer makes long with "\\?\" take no "/".
fs::path PathOf(const std::string& relative) {
  return fs::path(std::u8string(relative.begin(), relative.end())).make_preferred();
}

bool IsInside(const fs::path& root, const fs::path& path) {
  return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

Status CheckType(EntryType type) {
  switch (type) {
    case EntryType::Regular:
    case EntryType::Directory:
    case EntryType::Symlink:
    case EntryType::HardLink:
      return {};
    case EntryType::CharDevice:
    case EntryType::BlockDevice:
      return Fail("device files are not unpacked");
    case EntryType::Fifo:
      return Fail("FIFOs are not unpacked");
    case EntryType::Other:
      break;
  }
  return Fail("special files are not unpacked");
}

// Unpacks entries one at a time. Its own checks work on absolute paths;
// libarchive gets names below `prefix`: empty when the working folder is the
// root, else the root.
class Extractor {
 public:
  Extractor(fs::path root, fs::path prefix, const ExtractLimits& limits, archive* disk)
      : root_(std::move(root)), prefix_(std::move(prefix)), limits_(limits), disk_(disk) {}

  Status Extract(TarGzReader& reader, archive_entry* entry) {
    const Header header = HeaderOf(entry);
    Status unpacked = Unpack(reader, entry, header);
    if (!unpacked) {
      const Error& cause = unpacked.error();
      return Fail(Error::Wrap(fmt::format("extracting {}: {}", Printable(header.name), cause.Text()), cause));
    }
    return {};
  }

 private:
  Status Unpack(TarGzReader& reader, archive_entry* entry, const Header& header) {
    if (++entries_ > limits_.maxEntries) {
      return Fail(fmt::format("the archive holds more than {} entries", limits_.maxEntries));
    }
    if (Status allowed = CheckType(header.type); !allowed) {
      return allowed;
    }
    Result<std::vector<std::string>> components = StrictComponents(header.name);
    if (!components) {
      return Fail(components.error());
    }
    if (components->empty()) {
      if (header.type == EntryType::Directory) {
        return {};  // the folder itself, which stays as it is
      }
      return Fail("the name is empty");
    }
    const fs::path relative = PathOf(Join(*components));
    const fs::path destination = root_ / relative;
    if (destination.native().size() >= PATH_MAX) {
      return Fail("the name is too long");
    }
    if (header.size > 0) {
      bytes_ += static_cast<std::uint64_t>(header.size);
      if (bytes_ > limits_.maxBytes) {
        return Fail(fmt::format("the archive unpacks to more than {} bytes", limits_.maxBytes));
      }
    }
    if (Status way = detail::PrepareDestination(root_, relative); !way) {
      return way;
    }
    if (Status linked = PrepareLink(entry, header, *components, destination); !linked) {
      return linked;
    }
    const unsigned mode = header.mode & kPermissionBits;
    const bool regular = header.type == EntryType::Regular;
    // velm writes the contents itself (WriteContents), through a descriptor
    // of its own that must be able to write even to a read-only file.
    archive_entry_set_perm(entry, static_cast<mode_t>(regular ? mode | kOwnerWrite : mode));
    // libarchive writes no byte of data then; a hard link's data, a copy of
    // its target's, stay unread.
    archive_entry_set_size(entry, 0);
    const fs::path name = prefix_ / relative;
    detail::SetPathname(entry, name);
    if (archive_write_header(disk_, entry) < ARCHIVE_WARN) {
      return Fail(ErrorText(disk_));
    }
    if (regular) {
      return WriteContents(reader, header, name, mode);
    }
    return FinishEntry();
  }

  Status FinishEntry() const {
    if (archive_write_finish_entry(disk_) < ARCHIVE_WARN) {
      return Fail(ErrorText(disk_));
    }
    return {};
  }

  // libarchive's own writer takes a failed write (a full disk) for a mere
  // warning and leaves the rest of the file a hole of zeros, so the bytes go
  // through velm's checked writes instead, into the file libarchive has just
  // made. A file not written whole is removed: no half file passes for the
  // archive's.
  Status WriteContents(TarGzReader& reader, const Header& header, const fs::path& name, unsigned mode) const {
    Result<platform::UniqueFd> file = detail::OpenNewFile(disk_, name);
    Status written = file ? FillFile(reader, header, std::move(*file), mode) : Status(Fail(file.error()));
    if (!written) {
      detail::RemoveFile(name);
    }
    return written;
  }

  Status FillFile(TarGzReader& reader, const Header& header, platform::UniqueFd file, unsigned mode) const {
    Result<std::int64_t> end = CopyData(reader, file);
    if (!end) {
      return Fail(end.error());
    }
    // A sparse entry may end in a hole, which only the size makes.
    if (*end < header.size) {
      if (Status resized = detail::Resize(file, header.size); !resized) {
        return resized;
      }
    }
    if (Status finished = FinishEntry(); !finished) {
      return finished;
    }
    if (Status finished = detail::FinishFile(file, header, mode); !finished) {
      return finished;
    }
    if (::close(file.Release()) != 0) {
      return Fail(Error::FromErrno("close", errno));
    }
    return {};
  }

  // Checks a link's target and hands libarchive exactly the text checked.
  Status PrepareLink(archive_entry* entry, const Header& header, const std::vector<std::string>& components,
                     const fs::path& destination) const {
    if (header.type != EntryType::Symlink && header.type != EntryType::HardLink) {
      return {};
    }
    if (Status room = CheckNoFolderAt(destination); !room) {
      return room;
    }
    if (header.type == EntryType::Symlink) {
      if (Status inside = CheckSymlinkTarget(components, header.linkname); !inside) {
        return inside;
      }
      detail::SetSymlink(entry, header.linkname);
      return {};
    }
    Result<fs::path> target = HardLinkTarget(header.linkname);
    if (!target) {
      return Fail(target.error());
    }
    detail::SetHardlink(entry, *target);
    return {};
  }

  // A link in place of a folder would send the folder's later entries elsewhere.
  static Status CheckNoFolderAt(const fs::path& destination) {
    if (detail::WhatIsAt(destination) == detail::Found::Folder) {
      return Fail("a link would replace the folder there");
    }
    return {};
  }

  Status CheckSymlinkTarget(const std::vector<std::string>& link, const std::string& target) const {
    const auto outside = [&] {
      return Fail(fmt::format("the link target {} can lead outside the folder", Printable(target)));
    };
    if (target.empty()) {
      return Fail("the link has no target");
    }
    if (target.size() >= PATH_MAX) {
      return Fail("the link target is too long");
    }
    if (target.starts_with('/')) {
      return outside();
    }
    Result<std::vector<std::string>> resolved =
        ResolveLinkTarget(std::vector<std::string>(link.begin(), link.end() - 1), target);
    if (!resolved) {
      return outside();
    }
    // Links the archive made point inside by the rules above; links already
    // on disk (a developer's own) are followed to see where they lead.
    std::error_code error;
    const fs::path physical = fs::weakly_canonical(root_ / PathOf(Join(*resolved)), error);
    if (error || !IsInside(root_, physical)) {
      return outside();
    }
    return {};
  }

  Result<fs::path> HardLinkTarget(const std::string& linkname) const {
    const auto refuse = [&] {
      return Fail(
          fmt::format("the hard link target {} is not a file inside the folder", Printable(linkname)));
    };
    Result<std::vector<std::string>> components = StrictComponents(linkname);
    if (!components || components->empty()) {
      return refuse();
    }
    const fs::path relative = PathOf(Join(*components));
    const fs::path target = root_ / relative;
    // Real folders all the way down: a symbolic link among them could lead anywhere.
    const fs::path folder = target.parent_path();
    std::error_code error;
    if (target.native().size() >= PATH_MAX || fs::canonical(folder, error) != folder || error ||
        detail::WhatIsAt(target) != detail::Found::RegularFile) {
      return refuse();
    }
    return prefix_ / relative;
  }

  // Writes the entry's data blocks where they belong, seeking over the holes
  // of a sparse entry; the result is where the last block ended.
  static Result<std::int64_t> CopyData(TarGzReader& reader, const platform::UniqueFd& file) {
    std::int64_t position = 0;
    for (;;) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      const int read = archive_read_data_block(reader.Handle(), &block, &size, &offset);
      if (read == ARCHIVE_EOF) {
        return position;
      }
      if (read < ARCHIVE_WARN) {
        return Fail(ErrorText(reader.Handle()));
      }
      if (offset < position) {
        return Fail("the entry's data blocks are out of order");
      }
      if (offset > position) {
        if (Status moved = detail::SeekTo(file, offset); !moved) {
          return Fail(moved.error());
        }
      }
      if (Status written =
              platform::WriteAll(file.Get(), std::string_view(static_cast<const char*>(block), size));
          !written) {
        return Fail(written.error());
      }
      position = offset + static_cast<std::int64_t>(size);
    }
  }

  const fs::path root_;
  const fs::path prefix_;
  const ExtractLimits limits_;
  archive* const disk_;
  std::uint64_t entries_ = 0;
  std::uint64_t bytes_ = 0;
};

Status ExtractEntries(TarGzReader& reader, const fs::path& root, const fs::path& prefix,
                      const ExtractLimits& limits) {
  Result<DiskWriter> disk = NewDiskWriter(reader.File(), prefix.empty());
  if (!disk) {
    return Fail(disk.error());
  }
  Extractor extractor(root, prefix, limits, disk->get());
  for (;;) {
    Result<archive_entry*> next = reader.Next();
    if (!next) {
      return Fail("opening next file: " + next.error().Text());
    }
    if (*next == nullptr) {
      break;
    }
    if (Status extracted = extractor.Extract(reader, *next); !extracted) {
      return extracted;
    }
  }
  // Folders get their own permissions and times only now, once nothing more
  // is written into them.
  if (archive_write_close(disk->get()) < ARCHIVE_WARN) {
    return Fail(fmt::format("finishing the folders of {}: {}", root.string(), ErrorText(disk->get())));
  }
  return {};
}

// The folders an extraction is about to make: the folder itself and its
// missing parents. A failed extraction takes them away again, so that a
// half-unpacked folder never passes for a whole one.
class CreatedFolders {
 public:
  static CreatedFolders Before(const fs::path& folder) {
    std::error_code error;
    fs::path absolute = fs::absolute(folder, error).lexically_normal();
    CreatedFolders created;
    if (error) {
      return created;
    }
    if (!absolute.has_filename()) {
      absolute = absolute.parent_path();  // a trailing slash
    }
    // Only what is known to be missing: a folder that cannot be examined
    // may well hold something.
    for (fs::path missing = absolute; fs::symlink_status(missing, error).type() == fs::file_type::not_found;
         missing = missing.parent_path()) {
      created.outermost_ = missing;
      if (missing == missing.parent_path()) {
        break;
      }
    }
    created.folder_ = created.outermost_.empty() ? fs::path() : absolute;
    return created;
  }

  // The folder with all it holds, then its parents while they are empty:
  // whatever another process put beside them stays.
  void Remove() const {
    if (folder_.empty()) {
      return;
    }
    std::error_code error;
    fs::remove_all(folder_, error);
    for (fs::path parent = folder_.parent_path(); parent.native().size() >= outermost_.native().size();
         parent = parent.parent_path()) {
      if (!detail::RemoveEmptyFolder(parent)) {
        break;
      }
    }
  }

 private:
  fs::path folder_;     // empty when it was there already
  fs::path outermost_;  // the outermost of the missing folders
};

// libarchive takes names relative to the working folder. A thread of its own
// can have the root as its working folder without moving the rest of velm's:
// names then stay relative and short, as bsdtar gives them (libarchive checks
// every component of a name for links, three system calls each, so the
// folders above the root would cost that again for every entry), and the
// umask libarchive flips for every entry stays that thread's. Where the system
// refuses, names are absolute.
Status ExtractOnThreadOfItsOwn(TarGzReader& reader, const fs::path& root, const ExtractLimits& limits,
                               detail::WorkingFolder workingFolder) {
  Status result;
  std::thread worker([&] {
    try {
      const bool ownFolder = workingFolder == detail::WorkingFolder::Own && EnterWorkingFolderOfItsOwn(root);
      result = ExtractEntries(reader, root, ownFolder ? fs::path() : root, limits);
    } catch (const std::exception& failure) {
      result = Fail(fmt::format("extracting into {}: {}", root.string(), failure.what()));
    }
  });
  worker.join();
  return result;
}

}  // namespace

namespace detail {

Status ExtractArchive(const fs::path& archive, const fs::path& folder, const ExtractLimits& limits,
                      WorkingFolder workingFolder) {
  if (Status named = CheckFormatByFilename(archive); !named) {
    return named;
  }
  Result<TarGzReader> reader = TarGzReader::FromFile(archive);
  if (!reader) {
    return Fail(reader.error());
  }
  const CreatedFolders created = CreatedFolders::Before(folder);
  Result<fs::path> root = PrepareFolder(folder);
  Status extracted =
      root ? ExtractOnThreadOfItsOwn(*reader, *root, limits, workingFolder) : Status(Fail(root.error()));
  if (!extracted) {
    created.Remove();
  }
  return extracted;
}

}  // namespace detail

Status ExtractArchive(const fs::path& archive, const fs::path& folder, const ExtractLimits& limits) {
  return detail::ExtractArchive(archive, folder, limits, detail::WorkingFolder::Own);
}

}  // namespace velm::archives
