// The scriptable stand-in for node, yarn and git. Installed into an isolated
// environment's bin folder under each tool's name; it learns which tool it is
// from argv[0], logs the call, then does what the tool's script says.
//
// It finds its script and log through its own location (<root>/bin/<tool> ->
// <root>/fakes), not through the environment, because the program under test
// decides which environment its children get.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_script.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using velm::testing::CallRecord;
using velm::testing::FakeRule;
using velm::testing::FakeScript;
using velm::testing::Grandchild;

// Distinct from any code a script would choose, so a broken harness is obvious.
constexpr int kHarnessFault = 125;

fs::path FakesFolder() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "fakes";
}

// What the real tools answer when a test has not said otherwise.
FakeRule DefaultRule(const std::string& tool, const std::vector<std::string>& args) {
  const bool askedVersion = args == std::vector<std::string>{"--version"};
  if (tool == "node" && askedVersion) {
    return {.out = "v20.11.0\n"};
  }
  if (tool == "yarn" && askedVersion) {
    return {.out = "4.1.0\n"};
  }
  if (tool == "git" && !args.empty() && args.front() == "config") {
    return {.out = "https://example.invalid/repo.git\n"};
  }
  return {};
}

FakeRule ChooseRule(const fs::path& fakes, const std::string& tool, const std::vector<std::string>& args) {
  std::ifstream file(fakes / (tool + ".json"));
  if (file) {
    const FakeScript script = nlohmann::json::parse(file).get<FakeScript>();
    for (const FakeRule& rule : script.rules) {
      if (rule.Matches(args)) {
        return rule;
      }
    }
  }
  return DefaultRule(tool, args);
}

std::vector<std::pair<std::string, std::string>> Environment() {
  std::vector<std::pair<std::string, std::string>> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto equals = text.find('=');
    variables.emplace_back(text.substr(0, equals),
                           equals == std::string::npos ? "" : text.substr(equals + 1));
  }
  return variables;
}

// Signal numbers of a mask line in /proc/self/status ("SigBlk:", "SigIgn:").
std::vector<int> SignalsIn(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) {
      const unsigned long long mask = std::stoull(line.substr(field.size()), nullptr, 16);
      std::vector<int> signals;
      for (int bit = 0; bit < 64; ++bit) {
        if ((mask >> bit) & 1U) {
          signals.push_back(bit + 1);
        }
      }
      return signals;
    }
  }
  return {};
}

volatile std::sig_atomic_t interruptExitCode = 0;

void ExitOnInterrupt(int /*signal*/) {
  _exit(interruptExitCode);
}

void HandleInterrupts(const FakeRule& rule) {
  if (rule.ignoreInterrupts) {
    signal(SIGINT, SIG_IGN);
  } else if (rule.exitCodeOnInterrupt != 0) {
    interruptExitCode = rule.exitCodeOnInterrupt;
    signal(SIGINT, ExitOnInterrupt);
  }
}

[[noreturn]] void WaitToBeKilled() {
  for (;;) {
    pause();
  }
}

// Returns the pid of the process left behind once it has settled into its
// session, so that a test reading the log finds it exactly as the rule
// describes.
pid_t SpawnGrandchild(Grandchild kind) {
  int settled[2];
  if (pipe(settled) < 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  const pid_t child = fork();
  if (child < 0) {
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }
  if (child == 0) {
    close(settled[0]);
    if (kind != Grandchild::SameSession) {
      setsid();
    }
    if (kind == Grandchild::Orphan && fork() != 0) {
      _exit(0);
    }
    // Let go of the fake's output so that whoever reads it sees it end.
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) {
      dup2(null, fd);
    }
    const pid_t self = getpid();
    (void)!write(settled[1], &self, sizeof self);
    close(settled[1]);
    WaitToBeKilled();
  }
  close(settled[1]);
  pid_t left = 0;
  ssize_t got = 0;
  while ((got = read(settled[0], &left, sizeof left)) < 0 && errno == EINTR) {
  }
  close(settled[0]);
  if (kind == Grandchild::Orphan) {
    waitpid(child, nullptr, 0);
  }
  if (got != static_cast<ssize_t>(sizeof left)) {
    throw std::runtime_error("the grandchild did not settle");
  }
  return left;
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      throw std::runtime_error(std::string("write: ") + std::strerror(errno));
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
}

// One write of the whole line under a lock: fakes run side by side and their
// lines must not interleave.
void AppendRecord(const fs::path& log, const CallRecord& record) {
  const std::string line =
      nlohmann::json(record).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw std::runtime_error("cannot open " + log.string() + ": " + std::strerror(errno));
  }
  flock(fd, LOCK_EX);
  WriteAll(fd, line);
  close(fd);
}

void WriteFiles(const std::map<std::string, std::string>& files) {
  for (const auto& [name, content] : files) {
    const fs::path path = fs::absolute(name);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
}

int Run(int argc, char** argv) {
  const std::string tool = fs::path(argv[0]).filename();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const fs::path fakes = FakesFolder();
  if (!fs::is_directory(fakes)) {
    throw std::runtime_error("no fakes folder at " + fakes.string());
  }
  const FakeRule rule = ChooseRule(fakes, tool, args);

  CallRecord record{.tool = tool,
                    .args = args,
                    .cwd = fs::current_path(),
                    .env = Environment(),
                    .pid = getpid(),
                    .ppid = getppid(),
                    .pgid = getpgid(0),
                    .sid = getsid(0),
                    .blockedSignals = SignalsIn("SigBlk:"),
                    .ignoredSignals = SignalsIn("SigIgn:")};
  // After the record has taken the signals as inherited.
  HandleInterrupts(rule);
  if (rule.grandchild != Grandchild::None) {
    record.grandchildPid = SpawnGrandchild(rule.grandchild);
  }
  AppendRecord(fakes / velm::testing::kCallLogName, record);

  WriteFiles(rule.writeFiles);
  WriteAll(STDOUT_FILENO, rule.out);
  WriteAll(STDERR_FILENO, rule.err);
  if (rule.echoesALine) {
    std::string line;
    std::getline(std::cin, line);
    WriteAll(STDOUT_FILENO, "read: " + line + "\n");
  }
  if (rule.forever) {
    WaitToBeKilled();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(rule.sleepMs));
  return rule.exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "fake tool: %s\n", failure.what());
    return kHarnessFault;
  }
}
