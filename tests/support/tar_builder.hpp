#pragma once
// Small archives for tests, written with libarchive's writer.
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velm::testing {

// When every entry was last modified, as the builder writes it.
inline constexpr std::time_t kEntryTime = 1'600'000'000;

class TarBuilder {
 public:
  TarBuilder& File(std::string name, std::string contents, unsigned mode = 0644);
  TarBuilder& Folder(std::string name, unsigned mode = 0755);
  TarBuilder& Symlink(std::string name, std::string target);
  TarBuilder& HardLink(std::string name, std::string target);
  // A device file or FIFO: `fileType` is AE_IFCHR, AE_IFBLK or AE_IFIFO.
  TarBuilder& Special(std::string name, unsigned fileType);

  // The archive, PAX format, gzip-compressed.
  [[nodiscard]] std::string TarGz() const;
  // The same without compression.
  [[nodiscard]] std::string Tar() const;
  // Writes TarGz() to `path` and returns it.
  std::filesystem::path WriteTo(const std::filesystem::path& path) const;

 private:
  struct Item {
    std::string name;
    unsigned fileType;
    unsigned mode;
    std::string contents;
    std::string symlink;
    std::string hardlink;
  };
  [[nodiscard]] std::string Build(bool gzip) const;
  std::vector<Item> items_;
};

// `bytes` gzip-compressed, without any tar around them.
std::string Gzip(std::string_view bytes);

}  // namespace velm::testing
