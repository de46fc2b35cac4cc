// Start-up cost of velm, against /bin/true in the same run: `velm --help` and
// a shell-completion request, which runs on every Tab (goal for each: at most
// 3 times /bin/true at the median). Neither runs the invocation hooks, so
// this is what velm costs before any command's work. Runs alternate between the programs, so
// a busy machine slows both alike; processor time is reported beside wall
// time, as it moves less with the machine's load.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "report.hpp"
#include "spawn_timing.hpp"

using velm::bench::Median;
using velm::bench::RunTimed;
using velm::bench::Timing;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 300;
  velm::bench::RequirePeer("/bin/true", "coreutils");
  char pattern[] = "/tmp/velm-bench-XXXXXX";
  const std::filesystem::path root = mkdtemp(pattern);
  const std::filesystem::path configDir = root / "config" / "vantile" / "velm";
  std::filesystem::create_directories(configDir);
  std::ofstream(configDir / "config.yaml") << "channel: latest\n";
  velm::bench::IsolateVelmIn(root);
  std::filesystem::current_path(root);

  const std::map<std::string, std::vector<std::string>> programs = {
      {"/bin/true", {"/bin/true"}},
      {"velm --help", {VELM_BINARY, "--help"}},
      {"velm __complete in", {VELM_BINARY, "__complete", "in"}},
  };
  std::map<std::string, std::vector<double>> wall;
  std::map<std::string, std::vector<double>> cpu;
  for (const auto& [name, command] : programs) {
    RunTimed(command);  // warm the page cache
  }
  for (int run = 0; run < runs; ++run) {
    for (const auto& [name, command] : programs) {
      const Timing timing = RunTimed(command);
      wall[name].push_back(timing.wallMs);
      cpu[name].push_back(timing.cpuMs);
    }
  }
  const double trueWall = Median(wall["/bin/true"]);
  const double trueCpu = Median(cpu["/bin/true"]);
  std::printf("medians of %d runs\n%-20s %10s %10s %10s %10s\n", runs, "program", "wall ms", "x true",
              "cpu ms", "x true");
  for (const auto& [name, command] : programs) {
    const double w = Median(wall[name]);
    const double c = Median(cpu[name]);
    std::printf("%-20s %10.3f %10.2f %10.3f %10.2f\n", name.c_str(), w, w / trueWall, c,
                trueCpu > 0 ? c / trueCpu : 0.0);
  }
  for (const char* name : {"velm --help", "velm __complete in"}) {
    velm::bench::ReportAtMost(std::string(name) + " / /bin/true, wall median", Median(wall[name]) / trueWall,
                              3);
  }
  std::filesystem::remove_all(root);
  return 0;
}
