// How long velm's safe extraction takes against `bsdtar -xf` on the same
// archives in the same run: a template-like archive of 5,000 small files in
// nested folders and a bulk-cache-like archive of about 200 MiB in ~2,000
// files. The goal is at most 1.1 times bsdtar's median.
//
// bsdtar run by root also restores owners, ACLs, extended attributes and file
// flags, which velm never does; the "like for like" line turns those off.
//
// Usage: velm_bench_archives [rounds, default 7]
#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "archives/extract.hpp"
#include "report.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr double kGoal = 1.1;
constexpr const char* kBsdtar = "/usr/bin/bsdtar";

fs::path MakeWorkFolder() {
  std::string pattern = (fs::temp_directory_path() / "velm-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

// Text from a small vocabulary: compresses about as well as source code does.
class TextMaker {
 public:
  std::string Make(std::size_t size) {
    static constexpr std::array<std::string_view, 16> kWords = {
        "const ", "return ", "import ", "export ", "function ", "value", "(x) ",    "{\n",
        "}\n",    ";\n",     "props.",  "state ",  "=> ",       "if ",   "window.", "  "};
    std::string text;
    text.reserve(size + 16);
    while (text.size() < size) {
      text += kWords[random_() % kWords.size()];
      if (random_() % 4 == 0) {
        text += std::to_string(random_() % 100000);
      }
    }
    text.resize(size);
    return text;
  }
  std::size_t Between(std::size_t low, std::size_t high) { return low + random_() % (high - low + 1); }

 private:
  std::mt19937_64 random_{42};
};

struct FileSpec {
  std::string name;
  std::string contents;
};

void WriteArchive(const fs::path& path, const std::vector<FileSpec>& files) {
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
  archive_write_set_format_pax_restricted(writer.get());
  archive_write_add_filter_gzip(writer.get());
  if (archive_write_open_filename(writer.get(), path.c_str()) != ARCHIVE_OK) {
    fmt::print(stderr, "cannot write {}: {}\n", path.string(), archive_error_string(writer.get()));
    std::exit(1);
  }
  for (const FileSpec& file : files) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        archive_entry_free);
    archive_entry_copy_pathname(entry.get(), file.name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(file.contents.size()));
    archive_entry_set_mtime(entry.get(), 1'600'000'000, 0);
    archive_write_header(writer.get(), entry.get());
    archive_write_data(writer.get(), file.contents.data(), file.contents.size());
  }
  archive_write_close(writer.get());
}

// Source files of a project template, a few folders deep.
std::vector<FileSpec> TemplateFiles(TextMaker& maker) {
  std::vector<FileSpec> files;
  for (int i = 0; i < 5000; ++i) {
    files.push_back({fmt::format("package/template/src/part{}/module{}/file{}.tsx", i % 20, i % 250, i),
                     maker.Make(maker.Between(200, 8000))});
  }
  return files;
}

// Package archives in one flat cache folder, 200 MiB in all.
std::vector<FileSpec> BulkCacheFiles(TextMaker& maker) {
  std::vector<FileSpec> files;
  std::size_t total = 0;
  for (int i = 0; total < (std::size_t{200} << 20); ++i) {
    FileSpec file{fmt::format(".yarn/cache/package-{}-npm-1.0.{}-0123456789.zip", i, i % 7),
                  maker.Make(maker.Between(20 << 10, 190 << 10))};
    total += file.contents.size();
    files.push_back(std::move(file));
  }
  return files;
}

double CpuSeconds(const rusage& usage) {
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The processor time bsdtar took, or nothing when it failed.
std::optional<double> RunBsdtar(const fs::path& archive, const fs::path& folder, bool likeForLike) {
  std::vector<std::string> args = {kBsdtar, "-xf", archive.string(), "-C", folder.string()};
  if (likeForLike) {
    args.insert(args.end(), {"--no-same-owner", "--no-acls", "--no-xattrs", "--no-fflags"});
  }
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, kBsdtar, nullptr, nullptr, argv.data(), environ) != 0) {
    return std::nullopt;
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return CpuSeconds(usage);
}

// The processor time velm's extraction took (the bench has no other thread).
std::optional<double> RunVelm(const fs::path& archive, const fs::path& folder) {
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  velm::Status done = velm::archives::ExtractArchive(archive, folder);
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  if (!done) {
    fmt::print(stderr, "{}\n", done.error().Text());
    return std::nullopt;
  }
  return CpuSeconds(after) - CpuSeconds(before);
}

struct Cost {
  std::vector<double> wall;
  std::vector<double> cpu;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs `work` into a fresh folder and adds its elapsed and processor time to
// `cost`. The folder is removed and dirty pages are written out before the
// clock starts, so no run pays for the one before it.
void Measure(const fs::path& folder, const std::function<std::optional<double>(const fs::path&)>& work,
             Cost& cost) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  ::sync();
  const auto start = std::chrono::steady_clock::now();
  const std::optional<double> cpu = work(folder);
  cost.wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  if (!cpu) {
    fmt::print(stderr, "extraction into {} failed\n", folder.string());
    std::exit(1);
  }
  cost.cpu.push_back(*cpu);
  fs::remove_all(folder);
}

void PrintLine(std::string_view what, const Cost& cost, const Cost& velm) {
  const double wall = Median(cost.wall);
  const double cpu = Median(cost.cpu);
  fmt::print("  {:<26} {:7.3f} s elapsed {:7.3f} s processor", what, wall, cpu);
  if (&cost != &velm) {
    fmt::print("   velm/bsdtar {:.2f} elapsed, {:.2f} processor", Median(velm.wall) / wall,
               Median(velm.cpu) / cpu);
  }
  fmt::print("\n");
}

// The goal is judged on processor time: on a shared machine the elapsed time
// mostly measures the other users. Both are printed.
bool Compare(const std::string& title, const fs::path& archive, const fs::path& work, int rounds) {
  Cost velm;
  Cost plain;
  Cost likeForLike;
  for (int round = 0; round < rounds; ++round) {
    // Take turns at going first, so no one always meets a warmer cache.
    const std::vector<std::function<void()>> runs = {
        [&] {
          Measure(
              work / "velm", [&](const fs::path& f) { return RunVelm(archive, f); }, velm);
        },
        [&] {
          Measure(
              work / "like", [&](const fs::path& f) { return RunBsdtar(archive, f, true); }, likeForLike);
        },
        [&] {
          Measure(
              work / "plain", [&](const fs::path& f) { return RunBsdtar(archive, f, false); }, plain);
        },
    };
    for (std::size_t i = 0; i < runs.size(); ++i) {
      runs[(i + static_cast<std::size_t>(round)) % runs.size()]();
    }
  }
  fmt::print("{} ({} MiB archive), medians of {} rounds:\n", title, fs::file_size(archive) >> 20, rounds);
  PrintLine("velm ExtractArchive", velm, velm);
  PrintLine("bsdtar -xf", plain, velm);
  PrintLine("bsdtar -xf, like for like", likeForLike, velm);
  const double worst = Median(velm.cpu) / std::min(Median(plain.cpu), Median(likeForLike.cpu));
  const bool met = worst <= kGoal;
  fmt::print("  goal, processor time at most {:.1f} times bsdtar's: {} ({:.2f})\n", kGoal,
             met ? "met" : "MISSED", worst);
  velm::bench::ReportAtMost(title + " / bsdtar -xf, processor", worst, kGoal);
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  velm::bench::RequirePeer(kBsdtar, "libarchive-tools");
  const fs::path work = MakeWorkFolder();
  TextMaker maker;
  WriteArchive(work / "template.tgz", TemplateFiles(maker));
  WriteArchive(work / "bulk-cache.tar.gz", BulkCacheFiles(maker));

  bool met = Compare("Template-like archive, 5,000 small files", work / "template.tgz", work, rounds);
  met = Compare("Bulk-cache-like archive, 200 MiB", work / "bulk-cache.tar.gz", work, rounds) && met;
  fs::remove_all(work);
  return met ? 0 : 1;
}
