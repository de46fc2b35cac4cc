// Start-up cost of velm, against /bin/true in the same run: `velm --version`
// (goal: at most 3 times /bin/true at the median) and a shell-completion
// request, which runs on every Tab. Runs alternate between the programs, so
// a busy machine slows both alike; processor time is reported beside wall
// time, as it moves less with the machine's load.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Timing {
  double wallMs = 0;
  double cpuMs = 0;
};

double Milliseconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) * 1000.0 + static_cast<double>(time.tv_usec) / 1000.0;
}

Timing RunOnce(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto end = Clock::now();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", args[0]);
    std::exit(1);
  }
  return {std::chrono::duration<double, std::milli>(end - start).count(),
          Milliseconds(usage.ru_utime) + Milliseconds(usage.ru_stime)};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 300;
  char pattern[] = "/tmp/velm-bench-XXXXXX";
  const std::filesystem::path root = mkdtemp(pattern);
  const std::filesystem::path configDir = root / "config" / "vantile" / "velm";
  std::filesystem::create_directories(configDir);
  std::ofstream(configDir / "config.yaml") << "channel: latest\n";
  setenv("HOME", root.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (root / "system").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  setenv("VANTILE_SENTRY_DSN", "", 1);
  std::filesystem::current_path(root);

  const std::map<std::string, std::vector<std::string>> programs = {
      {"/bin/true", {"/bin/true"}},
      {"velm --version", {VELM_BINARY, "--version"}},
      {"velm __complete in", {VELM_BINARY, "__complete", "in"}},
  };
  std::map<std::string, std::vector<double>> wall;
  std::map<std::string, std::vector<double>> cpu;
  for (const auto& [name, argv] : programs) {
    RunOnce(argv);  // warm the page cache
  }
  for (int run = 0; run < runs; ++run) {
    for (const auto& [name, argv] : programs) {
      const Timing timing = RunOnce(argv);
      wall[name].push_back(timing.wallMs);
      cpu[name].push_back(timing.cpuMs);
    }
  }
  const double trueWall = Median(wall["/bin/true"]);
  const double trueCpu = Median(cpu["/bin/true"]);
  std::printf("medians of %d runs\n%-20s %10s %10s %10s %10s\n", runs, "program", "wall ms", "x true", "cpu ms",
              "x true");
  for (const auto& [name, argv] : programs) {
    const double w = Median(wall[name]);
    const double c = Median(cpu[name]);
    std::printf("%-20s %10.3f %10.2f %10.3f %10.2f\n", name.c_str(), w, w / trueWall, c,
                trueCpu > 0 ? c / trueCpu : 0.0);
  }
  std::printf("goal: velm --version at most 3 times /bin/true (wall, median)\n");
  std::filesystem::remove_all(root);
  return 0;
}
