// What the invocation hooks add to a short command: `velm version` with a
// warm configuration and a kept version lookup, against the slowest of the
// tool queries the hooks make run alone, alternating, in the same run. The
// tools are scripts that answer after the time the real ones take: yarn (the
// slowest, a Node.js program that loads its own code) 150 ms, `node
// --version` 20 ms and the git query 5 ms, as measured here. The hooks ask
// the three at once, so velm's median should stay within 1.1 times yarn's.
// With a number as argument: that many runs; with a second argument "even",
// all three tools take 150 ms (a harder case: three equal processes share the
// processors from start to end).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "report.hpp"
#include "spawn_timing.hpp"

namespace {

namespace fs = std::filesystem;

// A stand-in for a developer tool that answers after `delay` seconds.
void WriteTool(const fs::path& bin, const std::string& name, const char* delay, const std::string& answer) {
  const fs::path tool = bin / name;
  std::ofstream(tool) << "#!/bin/sh\nsleep " << delay << "\necho '" << answer << "'\n";
  fs::permissions(tool, fs::perms::owner_all);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 21;
  const bool even = argc > 2 && std::string(argv[2]) == "even";
  velm::bench::RequirePeer("/bin/sh", "dash");
  velm::bench::RequirePeer("sleep", "coreutils");
  char pattern[] = "/tmp/velm-bench-XXXXXX";
  const fs::path root = mkdtemp(pattern);
  const fs::path bin = root / "bin";
  const fs::path configDir = root / "config" / "vantile" / "velm";
  fs::create_directories(configDir);
  fs::create_directories(bin);
  fs::create_directories(root / "work");
  std::ofstream(configDir / "config.yaml") << "channel: \"latest\"\nmachine-id: \"0123456789abcdefghij\"\n";
  const auto expires = std::chrono::system_clock::now() + std::chrono::hours{3};
  std::ofstream(configDir / "cache.json")
      << R"({"velm-version":{"Object":"0.0.1","Expiration":)"
      << std::chrono::duration_cast<std::chrono::nanoseconds>(expires.time_since_epoch()).count() << "}}";
  WriteTool(bin, "yarn", "0.15", "1.22.19");
  WriteTool(bin, "node", even ? "0.15" : "0.02", "v20.11.0");
  WriteTool(bin, "git", even ? "0.15" : "0.005", "https://example.invalid/repo.git");

  setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  velm::bench::IsolateVelmIn(root);
  fs::current_path(root / "work");

  const std::vector<std::string> velm = {VELM_BINARY, "version"};
  const std::vector<std::string> slowestTool = {(bin / "yarn").string(), "--version"};
  velm::bench::RunOnceMs(velm);  // warm the page cache; the first run also writes sessions.json
  std::vector<double> velmTimes;
  std::vector<double> toolTimes;
  for (int i = 0; i < runs; ++i) {  // alternating, so both see the same load
    velmTimes.push_back(velm::bench::RunOnceMs(velm));
    toolTimes.push_back(velm::bench::RunOnceMs(slowestTool));
  }
  const double velmMs = velm::bench::Median(velmTimes);
  const double toolMs = velm::bench::Median(toolTimes);
  std::printf(
      "velm version median:        %.1f ms\nslowest tool query median:  %.1f ms\nratio:                      "
      "%.3f (goal <= 1.1)\n",
      velmMs, toolMs, velmMs / toolMs);
  velm::bench::ReportAtMost("velm version / slowest tool query, median", velmMs / toolMs, 1.1);
  fs::remove_all(root);
  return velmMs <= 1.1 * toolMs ? 0 : 1;
}
