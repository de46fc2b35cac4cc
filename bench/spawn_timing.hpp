#pragma once
// Wall-clock time of whole program runs, for the benchmarks that compare
// velm with another program in the same run.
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
#include <string>
#include <vector>

extern char** environ;

namespace velm::bench {

struct Timing {
  double wallMs = 0;
  double cpuMs = 0;  // user and system time of the program itself
};

inline double Milliseconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) * 1000.0 + static_cast<double>(time.tv_usec) / 1000.0;
}

// Runs `argv` (an absolute program path first) with standard output
// discarded, and ends the benchmark when it fails: a failing run would time
// nothing worth comparing.
inline Timing RunTimed(const std::vector<std::string>& argv) {
  using Clock = std::chrono::steady_clock;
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

inline double RunOnceMs(const std::vector<std::string>& argv) {
  return RunTimed(argv).wallMs;
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

inline double MedianMs(const std::vector<std::string>& argv, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    times.push_back(RunOnceMs(argv));
  }
  return Median(std::move(times));
}

// Points velm's per-user folders at `root` (configuration in root/config),
// keeps crash reports off and every service address on a refused loopback
// port: a benchmark run asks no real service.
inline void IsolateVelmIn(const std::filesystem::path& root) {
  setenv("HOME", root.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (root / "system").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  setenv("VANTILE_SENTRY_DSN", "", 1);
  for (const char* service : {"VANTILE_PRODUCTION_VORN", "VANTILE_LOCAL_VORN", "VANTILE_PRODUCTION_REGISTRY",
                              "VANTILE_STAGING_REGISTRY"}) {
    setenv(service, "http://127.0.0.1:1", 1);
  }
  unsetenv("DO_NOT_TRACK");
  unsetenv("VELM_TOKEN");
}

}  // namespace velm::bench
