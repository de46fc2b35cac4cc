// Whether `velm init` overlaps its network work with the developer's typing:
// against a registry that answers every request after a delay, with the
// product name typed after a similar delay, the whole run should take about
// as long as the longer of the two, not their sum.
//
// The online check, the template lookup, the cache lookups, the downloads:
// four delays one after another before the archive can be extracted. Typing
// takes as long as those four. Each round also times a run without any delay (the
// base: start-up, extraction, a fake yarn), so that
//   overlapped ~ base + max(network, typing)   (the goal)
//   serial     = base + network + typing       (what no overlap would cost)
//
// The goal is met when the delays cost nearer the larger of the two than
// their sum.
//
// Usage: velm_bench_init [rounds, default 5] [delay per request in ms, default 150]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "report.hpp"
#include "support/isolated_environment.hpp"
#include "support/jwt_maker.hpp"
#include "support/registry_fake.hpp"
#include "support/registry_folder.hpp"
#include "support/runner.hpp"
#include "support/tar_builder.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using velm::testing::IsolatedEnvironment;
using velm::testing::RegistryFake;
using velm::testing::RegistryFolder;
using velm::testing::TarBuilder;

// Requests one after another before extraction: online check, index, cache
// lookup, download.
constexpr int kNetworkSteps = 4;

void PublishTemplate(RegistryFolder& folder) {
  TarBuilder archive;
  archive.File("package/template/package.json",
               R"({"name": "t", "templateName": "electron", "velmVersionRange": ">=0.1.0"})");
  for (int i = 0; i < 200; ++i) {
    archive.File(fmt::format("package/template/src/module{}.js", i), std::string(2000, 'x'));
  }
  folder.Publish("@vantile/template-electron", "20.1.0", archive.TarGz());
  folder.Tag("@vantile/template-electron", "latest", "20.1.0");
  for (const std::string kind : {"", "-win32-x64"}) {
    folder.Resource("caches/template-electron-v20.1.0" + kind + "-cache.tar.gz",
                    TarBuilder().File(".yarn/cache/bulk" + kind + ".zip", std::string(100000, 'c')).TarGz());
  }
}

// One init in a fresh world; the product name typed after `typing`.
double TimeInit(std::chrono::milliseconds requestDelay, std::chrono::milliseconds typing) {
  IsolatedEnvironment env;
  RegistryFake registry;
  RegistryFolder folder(env.Root() / "registry", registry.BaseUrl());
  PublishTemplate(folder);
  registry.ServeFolder(folder.Root());
  registry.AnswerAfter(requestDelay);
  env.Set("VELM_TOKEN", velm::testing::JwtExpiringIn(std::chrono::days(30)));
  env.Set("VANTILE_PRODUCTION_REGISTRY", registry.BaseUrl());
  const std::string script = fmt::format(R"((sleep {:.3f}; printf 'My App\n') | "{}" init my-app)",
                                         std::chrono::duration<double>(typing).count(), VELM_BINARY);
  const Clock::time_point start = Clock::now();
  const velm::testing::RunResult result = velm::testing::RunProgram(
      "/bin/sh", {"-c", script}, env.Variables(), {.workingDirectory = env.WorkDir()});
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (result.exitCode != 0 || !fs::exists(env.WorkDir() / "my-app/package.json")) {
    fmt::print(stderr, "init failed ({}):\n{}{}\n", result.exitCode, result.out, result.err);
    std::exit(1);
  }
  return seconds;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::chrono::milliseconds delay(argc > 2 ? std::max(1, std::atoi(argv[2])) : 150);
  const std::chrono::milliseconds typing = delay * kNetworkSteps;
  velm::bench::RequirePeer("/bin/sh", "dash");
  std::vector<double> base;
  std::vector<double> delayed;
  for (int round = 0; round < rounds; ++round) {
    base.push_back(TimeInit(std::chrono::milliseconds(0), std::chrono::milliseconds(0)));
    delayed.push_back(TimeInit(delay, typing));
  }
  const double network = std::chrono::duration<double>(delay * kNetworkSteps).count();
  const double typed = std::chrono::duration<double>(typing).count();
  const double baseTime = Median(base);
  const double overlapped = baseTime + std::max(network, typed);
  const double serial = baseTime + network + typed;
  const double measured = Median(delayed);
  fmt::print("velm init, median of {} rounds\n", rounds);
  fmt::print("  no delays                         {:6.3f} s\n", baseTime);
  fmt::print("  {} ms per request, typed after {} ms {:6.3f} s\n", delay.count(), typing.count(), measured);
  fmt::print("  base + max(network, typing)       {:6.3f} s   (the goal)\n", overlapped);
  fmt::print("  base + network + typing           {:6.3f} s   (no overlap)\n", serial);
  fmt::print("  the delays cost {:.0f}% of their sum\n", 100.0 * (measured - baseTime) / (network + typed));
  const double larger = std::max(network, typed);
  const double cost = (measured - baseTime) / larger;
  const double sum = (network + typed) / larger;
  velm::bench::ReportGoal("init's late registry and late typing / the larger delay",
                          fmt::format("{:.2f}", cost), fmt::format("close to 1 (no overlap: {:.0f})", sum),
                          cost < (1 + sum) / 2);
  return 0;
}
