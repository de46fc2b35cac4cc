#include "archives/extract.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archives/names.hpp"
#include "archives/reader.hpp"
#include "archives/working_folder.hpp"

namespace velm::archives {
namespace {

namespace fs = std::filesystem;

// libarchive refuses ".." and writing through symbolic links itself, and
// absolute names when it gets names relative to the folder (see
// ExtractOnThreadOfItsOwn); Extractor refuses all three before it.
constexpr int kDiskOptions = ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                             ARCHIVE_EXTRACT_SECURE_NODOTDOT;
constexpr unsigned kPermissionBits = 0777;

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
  struct stat file {};
  if (::fstat(archiveFile.Get(), &file) == 0) {
    archive_write_disk_set_skip_file(disk.get(), static_cast<la_int64_t>(file.st_dev),
                                     static_cast<la_int64_t>(file.st_ino));
  }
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
// libarchive gets names starting with `prefix`: empty when the working folder
// is the root, else the root and a slash.
class Extractor {
 public:
  Extractor(fs::path root, std::string prefix, const ExtractLimits& limits, archive* disk)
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
    const std::string relative = Join(*components);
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
    if (Status linked = PrepareLink(entry, header, *components, destination); !linked) {
      return linked;
    }
    archive_entry_set_perm(entry, static_cast<mode_t>(header.mode & kPermissionBits));
    archive_entry_copy_pathname(entry, (prefix_ + relative).c_str());
    if (archive_write_header(disk_, entry) < ARCHIVE_WARN) {
      return Fail(ErrorText(disk_));
    }
    if (Status copied = CopyData(reader); !copied) {
      return copied;
    }
    if (archive_write_finish_entry(disk_) < ARCHIVE_WARN) {
      return Fail(ErrorText(disk_));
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
      archive_entry_copy_symlink(entry, header.linkname.c_str());
      return {};
    }
    Result<std::string> target = HardLinkTarget(header.linkname);
    if (!target) {
      return Fail(target.error());
    }
    archive_entry_copy_hardlink(entry, target->c_str());
    return {};
  }

  // A link in place of a folder would send the folder's later entries elsewhere.
  static Status CheckNoFolderAt(const fs::path& destination) {
    struct stat existing {};
    if (::lstat(destination.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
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
    const fs::path physical = fs::weakly_canonical(root_ / Join(*resolved), error);
    if (error || !IsInside(root_, physical)) {
      return outside();
    }
    return {};
  }

  Result<std::string> HardLinkTarget(const std::string& linkname) const {
    const auto refuse = [&] {
      return Fail(
          fmt::format("the hard link target {} is not a file inside the folder", Printable(linkname)));
    };
    Result<std::vector<std::string>> components = StrictComponents(linkname);
    if (!components || components->empty()) {
      return refuse();
    }
    const std::string relative = Join(*components);
    const fs::path target = root_ / relative;
    // Real folders all the way down: a symbolic link among them could lead anywhere.
    const fs::path folder = target.parent_path();
    std::error_code error;
    struct stat existing {};
    if (target.native().size() >= PATH_MAX || fs::canonical(folder, error) != folder || error ||
        ::lstat(target.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode)) {
      return refuse();
    }
    return prefix_ + relative;
  }

  Status CopyData(TarGzReader& reader) const {
    for (;;) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      const int read = archive_read_data_block(reader.Handle(), &block, &size, &offset);
      if (read == ARCHIVE_EOF) {
        return {};
      }
      if (read < ARCHIVE_WARN) {
        return Fail(ErrorText(reader.Handle()));
      }
      if (archive_write_data_block(disk_, block, size, offset) < ARCHIVE_WARN) {
        return Fail(ErrorText(disk_));
      }
    }
  }

  const fs::path root_;
  const std::string prefix_;
  const ExtractLimits limits_;
  archive* const disk_;
  std::uint64_t entries_ = 0;
  std::uint64_t bytes_ = 0;
};

Status ExtractEntries(TarGzReader& reader, const fs::path& root, const std::string& prefix,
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
      result = ExtractEntries(reader, root, ownFolder ? "" : root.string() + "/", limits);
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
  Result<fs::path> root = PrepareFolder(folder);
  if (!root) {
    return Fail(root.error());
  }
  return ExtractOnThreadOfItsOwn(*reader, *root, limits, workingFolder);
}

}  // namespace detail

Status ExtractArchive(const fs::path& archive, const fs::path& folder, const ExtractLimits& limits) {
  return detail::ExtractArchive(archive, folder, limits, detail::WorkingFolder::Own);
}

}  // namespace velm::archives
