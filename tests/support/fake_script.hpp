#pragma once
// The files shared by the fake developer tools and the tests that drive them:
// the script a fake obeys (<fakes>/<tool>.json) and the record it appends to
// the call log (<fakes>/calls.jsonl) on every run. Header-only, because the
// fake tool program is built without the rest of the test support.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace velm::testing {

// A process the fake leaves behind, the way yarn leaves node and electron.
enum class Grandchild {
  None,
  SameSession,  // stays in the fake's process group and session
  NewSession,   // calls setsid first, escaping anything aimed at the group
  // Forked twice with a setsid between, as a daemon starts: its parent has
  // ended, so neither its parent, its group nor its session leads back to
  // the fake.
  Orphan,
};
NLOHMANN_JSON_SERIALIZE_ENUM(Grandchild, {{Grandchild::None, "none"},
                                          {Grandchild::SameSession, "same-session"},
                                          {Grandchild::NewSession, "new-session"},
                                          {Grandchild::Orphan, "orphan"}})

// One scripted behaviour. The first rule of a tool's script that matches its
// arguments decides what the run does.
struct FakeRule {
  std::vector<std::string> args{};  // the arguments after the program name
  bool prefix = false;              // `args` need only start the real arguments
  std::string out{};                // written to standard output
  std::string err{};                // written to standard error
  int exitCode = 0;
  int sleepMs = 0;       // before exiting
  bool forever = false;  // never exit; only a signal ends the run
  // Ignore SIGINT, as tools that handle Ctrl+C themselves do; a grandchild
  // inherits it.
  bool ignoreInterrupts = false;
  // On SIGINT, exit with this code instead of dying of the signal, as a shell
  // (130) or a tool that handles Ctrl+C itself does; 0: die of it.
  int exitCodeOnInterrupt = 0;
  Grandchild grandchild = Grandchild::None;
  // After the output, reads one line from standard input and writes it back
  // as "read: <line>", as a prompt or a watcher's keys would.
  bool echoesALine = false;
  // Files written before any output, relative to the fake's working directory.
  std::map<std::string, std::string> writeFiles{};

  [[nodiscard]] bool Matches(const std::vector<std::string>& actual) const {
    if (prefix) {
      return actual.size() >= args.size() && std::equal(args.begin(), args.end(), actual.begin());
    }
    return actual == args;
  }
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(FakeRule, args, prefix, out, err, exitCode, sleepMs, forever,
                                                ignoreInterrupts, exitCodeOnInterrupt, grandchild,
                                                echoesALine, writeFiles)

struct FakeScript {
  std::vector<FakeRule> rules{};
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(FakeScript, rules)

// What one run of a fake saw.
struct CallRecord {
  std::string tool{};               // the name it was started as: node, yarn or git
  std::vector<std::string> args{};  // without the program name
  std::string cwd{};
  // The whole environment in the order the fake got it: a sorted record
  // would hide a parent that reorders it.
  std::vector<std::pair<std::string, std::string>> env{};
  int pid = 0;
  int ppid = 0;
  int pgid = 0;
  int sid = 0;
  int grandchildPid = 0;  // 0 when the rule left no grandchild
  // Signals the fake started with blocked or ignored: a parent that forgets to
  // reset its own mask passes it on, and the child then survives SIGTERM.
  std::vector<int> blockedSignals{};
  std::vector<int> ignoredSignals{};

  [[nodiscard]] std::optional<std::string> Env(const std::string& name) const {
    // The first, as getenv finds it.
    const auto found = std::ranges::find(env, name, &std::pair<std::string, std::string>::first);
    return found == env.end() ? std::nullopt : std::optional(found->second);
  }
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(CallRecord, tool, args, cwd, env, pid, ppid, pgid, sid,
                                                grandchildPid, blockedSignals, ignoredSignals)

inline constexpr const char* kCallLogName = "calls.jsonl";

}  // namespace velm::testing
