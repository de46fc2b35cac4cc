// Start-up cost of `velm --version` with a warm configuration, against
// /bin/true in the same run: the difference of the medians is velm's own
// overhead (goal: under 5 ms).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "spawn_timing.hpp"

using velm::bench::MedianMs;
using velm::bench::RunOnceMs;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
  char pattern[] = "/tmp/velm-bench-XXXXXX";
  const std::filesystem::path root = mkdtemp(pattern);
  const std::filesystem::path configDir = root / "config" / "vantile" / "velm";
  std::filesystem::create_directories(configDir);
  std::ofstream(configDir / "config.yaml") << "channel: latest\n";
  velm::bench::IsolateVelmIn(root);
  std::filesystem::current_path(root);

  const std::vector<std::string> velm = {VELM_BINARY, "--version"};
  const std::vector<std::string> baseline = {"/bin/true"};
  RunOnceMs(velm);  // warm the page cache
  const double velmMs = MedianMs(velm, runs);
  const double trueMs = MedianMs(baseline, runs);
  std::printf(
      "velm --version median: %.3f ms\n/bin/true median:      %.3f ms\nvelm's own overhead:   %.3f ms (goal "
      "< 5 ms)\n",
      velmMs, trueMs, velmMs - trueMs);
  std::filesystem::remove_all(root);
  return 0;
}
