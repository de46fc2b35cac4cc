#pragma once
// A file system of 1 MiB, for showing what velm does when the disk fills up:
// a tmpfs mounted over a folder for as long as the object lives. Mounting
// needs root (CI runs as root); elsewhere, or where the sandbox refuses the
// mount, Mounted() is false and the test skips.
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace velm::testing {

// More than the disk holds, yet a few KiB as gzip: tmpfs counts whole pages,
// so zeros fill it as any bytes do.
inline constexpr std::size_t kMoreThanTheSmallDisk = std::size_t{2} << 20;

class SmallDisk {
 public:
  // Mounts over `folder`, which is created when missing.
  explicit SmallDisk(std::filesystem::path folder) : folder_(std::move(folder)) {
    if (::geteuid() != 0) {
      why_ = "mounting a small file system needs root";
      return;
    }
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    mounted_ = !error && ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") == 0;
    if (!mounted_) {
      why_ = "the system refused to mount a tmpfs at " + folder_.string();
    }
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk() {
    if (mounted_) {
      ::umount2(folder_.c_str(), MNT_DETACH);
    }
  }

  [[nodiscard]] bool Mounted() const { return mounted_; }
  // Why it is not mounted, for GTEST_SKIP.
  [[nodiscard]] const std::string& WhyNot() const { return why_; }
  [[nodiscard]] const std::filesystem::path& Path() const { return folder_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace velm::testing
