// Start-up cost of `velm --version` with a warm configuration, against
// /bin/true in the same run: the difference of the medians is velm's own
// overhead (goal: under 5 ms).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double RunOnceMs(const std::vector<std::string>& argv) {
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
  waitpid(pid, &status, 0);
  const auto end = Clock::now();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", args[0]);
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double MedianMs(const std::vector<std::string>& argv, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    times.push_back(RunOnceMs(argv));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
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
