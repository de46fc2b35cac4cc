// Throughput of the development runner's standard-output filter on 200 MB of
// build-tools output (labelled lines, colour codes, compile status, untagged
// lines), printed to /dev/null, against `grep -cE` counting the tagged lines
// of the same file in the same run. Goal: at least half of grep's throughput.
//
// Usage: velm_bench_dev_filter [size in MB, default 200] [runs, default 5]
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/logger.hpp"
#include "core/usage.hpp"
#include "dev/filters.hpp"
#include "report.hpp"
#include "term/tasks.hpp"

namespace {

constexpr std::size_t kMB = 1000 * 1000;
constexpr std::string_view kTagPattern = "^:+([mrted]):([oe]):(.+)";

// One compile cycle of output: the bundles recompile, a burst of labelled
// output follows, a few untagged and empty lines, then the compiles end.
std::string CompileCycle(std::mt19937& random) {
  static const std::vector<std::string> kTags = {
      ":r:o:", ":t:o:", ":m:o:", ":d:o:", ":e:o:", "::e:e:", ":r:e:"};
  static const std::vector<std::string> kWords = {
      "asset",  "main.js",   "2.31 MiB", "[emitted]", "[big]", "webpack", "\x1b[32mbuilt\x1b[39m",
      "module", "./src/app", "chunk",    "{main}",    "warn",  "hot",     "\x1b[1mupdate\x1b[22m"};
  std::string cycle;
  cycle += ":r:o:\uff62wdm\uff63: Compiling...\n:t:o:\uff62wdm\uff63: Compiling...\n";
  for (int line = 0; line < 400; ++line) {
    const unsigned kind = random() % 20;
    if (kind == 0) {
      cycle += "untagged output from a script without the build tools' prefix";
    } else if (kind == 1) {
      cycle += kTags[random() % 2];  // an empty tagged line
    } else {
      cycle += kTags[random() % kTags.size()];
      for (unsigned word = 0, words = 3 + random() % 18; word < words; ++word) {
        cycle += kWords[random() % kWords.size()] + " ";
      }
    }
    cycle += '\n';
  }
  cycle += ":r:o:\uff62wdm\uff63: Hash: 9b1c2f\n:r:o:\uff62wdm\uff63: Compiled successfully.\n";
  cycle += ":t:o:\uff62wdm\uff63: Compiled successfully.\n";
  return cycle;
}

void WriteBuildOutput(const std::filesystem::path& path, std::size_t bytes) {
  std::mt19937 random(7);
  std::ofstream out(path, std::ios::binary);
  for (std::size_t written = 0; written < bytes;) {
    const std::string cycle = CompileCycle(random);
    out << cycle;
    written += cycle.size();
  }
}

struct Timing {
  double wall = 0;  // seconds
  double cpu = 0;   // user and system seconds of `who`
};

double CpuSeconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU time beside wall time: the machine may be shared, and a busy one
// stretches wall time more for a program that hands work between threads.
Timing Measure(int who, const std::function<void()>& work) {
  const double cpuBefore = CpuSeconds(who);
  const auto start = std::chrono::steady_clock::now();
  work();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          CpuSeconds(who) - cpuBefore};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  velm::bench::RequirePeer("grep", "grep");
  std::string pattern = (std::filesystem::temp_directory_path() / "velm-bench-XXXXXX").string();
  const std::filesystem::path work = ::mkdtemp(pattern.data());
  const std::filesystem::path file = work / "build-tools.log";
  WriteBuildOutput(file, megabytes * kMB);
  const double size = static_cast<double>(std::filesystem::file_size(file));

  const int devNull = ::open("/dev/null", O_WRONLY);
  velm::core::Logger::RedirectForTesting(devNull);
  // The spinner as on a CI machine: its frames go nowhere.
  ::setenv("CI", "true", 1);
  const std::shared_ptr<velm::core::UsageSession> events = velm::core::NoUsageSession();
  // Not to /dev/null: grep stops at the first match when it sees its output goes nowhere.
  const std::string grep =
      fmt::format("LC_ALL=C grep -cE '{}' '{}' >'{}'", kTagPattern, file.string(), (work / "count").string());

  std::vector<Timing> filter;
  std::vector<Timing> peer;
  bool ok = true;
  for (int run = 0; run < runs; ++run) {
    filter.push_back(Measure(RUSAGE_SELF, [&] {
      const int input = ::open(file.c_str(), O_RDONLY);
      const auto spinner = velm::term::createSpinner();
      velm::dev::startCmdStdOutFilter(input, *spinner, *events);
      ::close(input);
    }));
    peer.push_back(Measure(RUSAGE_CHILDREN, [&] { ok = std::system(grep.c_str()) == 0 && ok; }));
  }
  velm::core::Logger::RedirectForTesting(STDOUT_FILENO);
  ::close(devNull);
  std::filesystem::remove_all(work);

  const auto rate = [size](const std::vector<Timing>& timings, double Timing::*field) {
    std::vector<double> seconds;
    for (const Timing& timing : timings) {
      seconds.push_back(timing.*field);
    }
    return size / Median(seconds) / 1e6;
  };
  fmt::print("input                           {:.0f} MB, median of {} runs\n", size / 1e6, runs);
  fmt::print("velm stdout filter              {:.0f} MB/s ({:.0f} MB/s of CPU time)\n",
             rate(filter, &Timing::wall), rate(filter, &Timing::cpu));
  fmt::print("LC_ALL=C grep -cE               {:.0f} MB/s ({:.0f} MB/s of CPU time)\n",
             rate(peer, &Timing::wall), rate(peer, &Timing::cpu));
  fmt::print("filter / grep throughput        {:.2f} (goal: at least 0.50); by CPU time {:.2f}\n",
             rate(filter, &Timing::wall) / rate(peer, &Timing::wall),
             rate(filter, &Timing::cpu) / rate(peer, &Timing::cpu));
  velm::bench::ReportAtLeast("stdout filter / grep -cE, throughput",
                             rate(filter, &Timing::wall) / rate(peer, &Timing::wall), 0.5);
  if (!ok) {
    fmt::print(stderr, "grep failed\n");
    return 1;
  }
  return 0;
}
