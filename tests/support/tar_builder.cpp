/*
 * Collects archive entries in memory and turns them into tar or gzip bytes through libarchive. The
 * adding methods only queue an item; Build replays the queue in order into a writer whose callback
 * appends to a string. The queue stays intact, so one builder can produce several archives. Names
 * and link targets are neither checked nor deduplicated. Writer calls run through Check, and the
 * deleters free the handles when it throws.
 */
#include "support/tar_builder.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace velm::testing {
namespace {

struct WriteFree {
  void operator()(archive* handle) const { archive_write_free(handle); }
};
struct EntryFree {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

// Reports the full length as written, since a smaller count would tell libarchive that bytes were
// left over.
la_ssize_t Append(archive*, void* output, const void* buffer, size_t length) {
  static_cast<std::string*>(output)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

// libarchive's failure codes lie below ARCHIVE_WARN, so warnings pass, and so do the positive byte
// counts that archive_write_data returns.
void Check(archive* handle, int status) {
  if (status < ARCHIVE_WARN) {
    throw std::runtime_error(archive_error_string(handle));
  }
}

// A writer of `format` into `output`, gzip-compressed.
std::unique_ptr<archive, WriteFree> OpenWriter(std::string& output, int (*format)(archive*), bool gzip) {
  std::unique_ptr<archive, WriteFree> writer(archive_write_new());
  Check(writer.get(), format(writer.get()));
  if (gzip) {
    Check(writer.get(), archive_write_add_filter_gzip(writer.get()));
  }
  // Unpadded output, so the bytes are exactly what the format writes.
  Check(writer.get(), archive_write_set_bytes_in_last_block(writer.get(), 1));
  // The writer keeps the address of `output`, so callers declare the string before the writer to
  // make it live longer.
  Check(writer.get(), archive_write_open(writer.get(), &output, nullptr, Append, nullptr));
  return writer;
}

}  // namespace

TarBuilder& TarBuilder::File(std::string name, std::string contents, unsigned mode) {
  items_.push_back({std::move(name), AE_IFREG, mode, std::move(contents), {}, {}});
  return *this;
}

TarBuilder& TarBuilder::Folder(std::string name, unsigned mode) {
  items_.push_back({std::move(name), AE_IFDIR, mode, {}, {}, {}});
  return *this;
}

TarBuilder& TarBuilder::Symlink(std::string name, std::string target) {
  items_.push_back({std::move(name), AE_IFLNK, 0777, {}, std::move(target), {}});
  return *this;
}

// Queued as a regular file without contents; the non-empty target is what makes Build write a
// link.
TarBuilder& TarBuilder::HardLink(std::string name, std::string target) {
  items_.push_back({std::move(name), AE_IFREG, 0644, {}, {}, std::move(target)});
  return *this;
}

TarBuilder& TarBuilder::Special(std::string name, unsigned fileType) {
  items_.push_back({std::move(name), fileType, 0644, {}, {}, {}});
  return *this;
}

std::string TarBuilder::TarGz() const {
  return Build(true);
}
std::string TarBuilder::Tar() const {
  return Build(false);
}

std::filesystem::path TarBuilder::WriteTo(const std::filesystem::path& path) const {
  // The temporary stream closes at the end of this statement, before the path is returned.
  std::ofstream(path, std::ios::binary) << TarGz();
  return path;
}

std::string TarBuilder::Build(bool gzip) const {
  std::string output;
  auto writer = OpenWriter(output, archive_write_set_format_pax_restricted, gzip);
  for (const Item& item : items_) {
    std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    archive_entry_copy_pathname(entry.get(), item.name.c_str());
    archive_entry_set_filetype(entry.get(), item.fileType);
    archive_entry_set_perm(entry.get(), item.mode);
    archive_entry_set_mtime(entry.get(), kEntryTime, 0);
    // A tar header states the size ahead of the data, so it has to be set before the header is
    // written.
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.contents.size()));
    if (!item.symlink.empty()) {
      archive_entry_copy_symlink(entry.get(), item.symlink.c_str());
    }
    if (!item.hardlink.empty()) {
      archive_entry_copy_hardlink(entry.get(), item.hardlink.c_str());
    }
    if (item.fileType == AE_IFCHR || item.fileType == AE_IFBLK) {
      archive_entry_set_rdevmajor(entry.get(), 1);
      archive_entry_set_rdevminor(entry.get(), 3);
    }
    Check(writer.get(), archive_write_header(writer.get(), entry.get()));
    if (!item.contents.empty()) {
      Check(writer.get(),
            static_cast<int>(archive_write_data(writer.get(), item.contents.data(), item.contents.size())));
    }
  }
  // Closing writes the archive's end and flushes gzip into `output`. Left to the deleter, it would
  // come after the return value is formed and its status would be dropped.
  Check(writer.get(), archive_write_close(writer.get()));
  return output;
}

std::string Gzip(std::string_view bytes) {
  std::string output;
  auto writer = OpenWriter(output, archive_write_set_format_raw, true);
  std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
  // The raw format writes no header bytes and accepts only a regular file as its single entry.
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  Check(writer.get(), archive_write_header(writer.get(), entry.get()));
  if (!bytes.empty()) {
    Check(writer.get(), static_cast<int>(archive_write_data(writer.get(), bytes.data(), bytes.size())));
  }
  Check(writer.get(), archive_write_close(writer.get()));
  return output;
}

}  // namespace velm::testing
