// Start-up cost of the Windows program under wine: `velm.exe --help` against
// a trivial console program (bench/windows/trivial.cpp) in the same run, one
// wineserver kept warm for both (goal: at most 1.5 times the trivial program
// at the median). Both come from the Windows build of scripts/test-windows.sh
// (VELM_WINDOWS_BUILD, build/windows/velm by default). Runs alternate between
// the programs, so a busy machine slows both alike.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "report.hpp"
#include "spawn_timing.hpp"

namespace fs = std::filesystem;
using velm::bench::Median;
using velm::bench::RunTimed;

namespace {

constexpr const char* kWine = "/usr/lib/wine/wine64";
constexpr const char* kWineServer = "/usr/lib/wine/wineserver";
constexpr std::chrono::milliseconds kSettle{50};
constexpr int kWarmupRounds = 5;

fs::path WindowsBuild() {
  const char* chosen = std::getenv("VELM_WINDOWS_BUILD");
  return chosen != nullptr && chosen[0] != '\0' ? fs::path(chosen)
                                                : fs::path(VELM_SOURCE_DIR) / "build/windows/velm";
}

void RequireBuilt(const fs::path& program) {
  if (!fs::is_regular_file(program)) {
    std::fprintf(stderr, "%s is missing: scripts/test-windows.sh builds it\n", program.c_str());
    std::exit(1);
  }
}

// A wine prefix of the run's own, its server up until the end, so that each
// timed run pays for the program and not for wine's start.
void StartWine(const fs::path& root) {
  setenv("WINEPREFIX", (root / "prefix").c_str(), 1);
  setenv("WINEDEBUG", "-all", 1);
  setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  fs::create_directories(root / "prefix");
  if (std::system((std::string(kWineServer) + " -p").c_str()) != 0 ||
      std::system((std::string(kWine) + " wineboot --init >/dev/null 2>&1").c_str()) != 0) {
    std::fprintf(stderr, "wine did not start\n");
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 60;
  velm::bench::RequirePeer(kWine, "wine64");
  const fs::path build = WindowsBuild();
  const fs::path velm = build / "src" / "velm.exe";
  const fs::path trivial = build / "bench" / "velm_bench_trivial.exe";
  RequireBuilt(velm);
  RequireBuilt(trivial);
  char pattern[] = "/tmp/velm-bench-XXXXXX";
  const fs::path root = mkdtemp(pattern);
  velm::bench::IsolateVelmIn(root);
  StartWine(root);

  const std::map<std::string, std::vector<std::string>> programs = {
      {"trivial.exe", {kWine, trivial.string()}},
      {"velm.exe --help", {kWine, velm.string(), "--help"}},
  };
  std::map<std::string, std::vector<double>> wall;
  // A new prefix keeps setting itself up for the first few runs; these also
  // warm the page cache and wine's own files.
  for (int warmup = 0; warmup < kWarmupRounds; ++warmup) {
    for (const auto& [name, command] : programs) {
      RunTimed(command);
    }
  }
  for (int run = 0; run < runs; ++run) {
    for (const auto& [name, command] : programs) {
      // Wine ends a process after its Linux side has been reaped; a run that
      // starts at once shares the machine with that end, now and then for
      // tens of milliseconds, and whichever program comes next pays for it.
      std::this_thread::sleep_for(kSettle);
      wall[name].push_back(RunTimed(command).wallMs);
    }
  }
  const double trivialWall = Median(wall["trivial.exe"]);
  std::printf("medians of %d runs under wine\n%-20s %10s %12s\n", runs, "program", "wall ms", "x trivial");
  for (const auto& [name, command] : programs) {
    const double w = Median(wall[name]);
    std::printf("%-20s %10.3f %12.2f\n", name.c_str(), w, w / trivialWall);
  }
  velm::bench::ReportAtMost("velm.exe --help / trivial.exe under wine, wall median",
                            Median(wall["velm.exe --help"]) / trivialWall, 1.5);
  (void)std::system((std::string(kWineServer) + " -k").c_str());
  fs::remove_all(root);
  return 0;
}
