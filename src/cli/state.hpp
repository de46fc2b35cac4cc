#pragma once
// The process-wide state of one velm invocation, in one place. Each value
// says who writes it and how it is guarded.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace velm::state {

// Identity of this build: stamped at build time; "dev" and "none" otherwise.
const std::string& Version();
const std::string& Commit();

// Set by PrintUnrecoverableErrAndSendToSentry; turns into exit code 1 after
// the post-run hook.
inline std::atomic<bool> HasEncounteredUnrecoverableError{false};
// Set when an interrupt or terminate request reached the process; commands
// waiting for a child then treat its failure as expected.
inline std::atomic<bool> CaughtSignalToTerminal{false};

// Children that an interrupt must end, with their whole tree. Commands add a
// child right after starting it.
class ChildList {
 public:
  void Add(pid_t pid);
  void Remove(pid_t pid);
  [[nodiscard]] std::vector<pid_t> Snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::vector<pid_t> pids_;
};
inline ChildList ProcessesToCleanup;

// The command's working directory, set by the pre-run hook on the main thread
// before the command runs; read-only afterwards.
inline std::filesystem::path WorkingDirectory;

// Option variables, written by the parser on the main thread before the
// command runs; read-only afterwards.
inline bool PrintVersion = false;
inline std::string cfgFile;
inline std::string InitTemplate = "electron";
inline std::string InitUserRequestedVersion;
inline std::string InitProductName;
inline bool isSandbox = false;
inline std::string migrateFromVersion;
inline std::string migrateToVersion;
inline bool migrateDry = false;
inline std::string migrationToProcessLocally;
inline bool migrateLocalDry = false;
inline std::string UpgradeInitTemplate = "electron";
inline std::string UpgradeTemplateUserRequestedVersion;
inline bool UpgradeBypassUserConfirmation = false;

}  // namespace velm::state
