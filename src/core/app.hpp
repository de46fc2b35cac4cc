#pragma once
// The one owner of what an invocation of velm shares across its threads: the
// configuration store, the timed cache, the crash-report hub, the network
// limits, the run's two flags, the children an interrupt must end, the
// working directory, the usage session, the stored sessions and their latest
// upload, and the clean-up steps.
//
// Execute builds one App and never destroys it, since detached background
// tasks may read it until the process ends. A test builds its own and
// installs it for its duration (ScopedApp), so tests never share state.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/store.hpp"
#include "core/devtools.hpp"
#include "core/session_store.hpp"
#include "core/timed_cache.hpp"
#include "core/usage.hpp"
#include "crash/crash.hpp"
#include "promise/promise.hpp"

namespace velm::core {

// How long velm waits on the network. Settings, so that a slow network, a
// private deployment or a test can choose its own.
struct NetworkLimits {
  std::chrono::milliseconds connect{10'000};           // TCP and TLS set-up of one request
  std::chrono::milliseconds request{60'000};           // the whole of one request
  std::chrono::milliseconds downloadStall{30'000};     // a download that moves no byte this long
  std::chrono::milliseconds versionLookupWait{3'000};  // before a command, for the update notice

  // From the VANTILE_*_MS settings (core/settings.hpp).
  static NetworkLimits FromSettings();
};

// Children that an interrupt must end with their whole tree. Commands add a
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

class App {
 public:
  explicit App(NetworkLimits limits = NetworkLimits::FromSettings());
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App() = default;

  // The process's App. Before one is installed this is a default App made on
  // first use (also never destroyed).
  static App& Current();
  // Makes `app` (null: the default App) the process's App and its crash hub
  // the process hub, and returns the App it replaces. `app` must outlive its
  // time as current.
  static App* Install(App* app);

  [[nodiscard]] config::Store& Config() { return config_; }
  [[nodiscard]] Cache& TimedCache() { return cache_; }
  [[nodiscard]] const std::shared_ptr<crash::Hub>& Hub() const { return hub_; }
  [[nodiscard]] const NetworkLimits& Limits() const { return limits_; }

  // Set by PrintUnrecoverableErrAndSendToSentry; exit code 1 after the hooks.
  std::atomic<bool> HasEncounteredUnrecoverableError{false};
  // Set when an interrupt or terminate request arrived; commands waiting for
  // a child then take its failure as expected.
  std::atomic<bool> CaughtSignalToTerminal{false};
  ChildList ProcessesToCleanup;

  // The background lookup of the newest velm, started by the pre-run hook;
  // nothing before that.
  void SetLatestVersionLookup(Promise<std::string> lookup);
  [[nodiscard]] std::optional<Promise<std::string>> LatestVersionLookup() const;
  // Set by either update notice, so velm's own is shown at most once a run.
  std::atomic<bool> HasDisplayedUpdateMessage{false};

  // Whether the network answered: `check` runs at most once per run and its
  // answer is kept for every later question.
  bool Online(const std::function<bool()>& check);

  // The output of one of the developer's tools (node, yarn, git), asked once
  // per run: the pre-run hook asks them all at the same time and every later
  // question gets the same answer. The first question starts the tool in the
  // calling thread, so the slowest one need not wait for a thread to be
  // scheduled; its output is collected on a thread of its own. No question
  // takes longer than the tool time-out (settings::ToolTimeout).
  std::shared_future<Result<std::string>> ToolAnswer(const devtools::Run& run);

  // The invocation's usage record: one that records nothing until the
  // pre-run hook opens the session.
  [[nodiscard]] std::shared_ptr<UsageSession> Session() const;
  void SetSession(std::shared_ptr<UsageSession> session);

  // The sessions kept on this machine until an upload confirms them; none
  // until start-up opens the store.
  [[nodiscard]] std::shared_ptr<SessionStore> StoredSessions() const;
  void SetStoredSessions(std::shared_ptr<SessionStore> store);

  // The most recently started upload of stored sessions, which the end of
  // the run waits for; nothing before the first.
  void SetLatestUpload(Promise<bool> upload);
  [[nodiscard]] std::optional<Promise<bool>> LatestUpload() const;

  // Set by the pre-run hook before the command runs; read-only afterwards.
  void SetWorkingDirectory(std::filesystem::path directory) { workingDirectory_ = std::move(directory); }
  [[nodiscard]] const std::filesystem::path& WorkingDirectory() const { return workingDirectory_; }

  // A step of the end-of-invocation clean-up. Steps run last registered
  // first, so whatever a command starts (a server, a child runner) is shut
  // down before the steps the hooks registered around it.
  void OnCleanup(std::function<void()> step);
  // Runs every registered step once. Serialised: the interrupt thread may
  // call it beside the main thread, and the second caller waits until the
  // first has finished.
  void Cleanup();

 private:
  const NetworkLimits limits_;
  config::Store config_;
  Cache cache_;
  std::shared_ptr<crash::Hub> hub_;
  std::filesystem::path workingDirectory_;
  mutable std::mutex sessionMutex_;  // the session, the store, the upload and the version lookup
  std::shared_ptr<UsageSession> session_;
  std::shared_ptr<SessionStore> storedSessions_;
  std::optional<Promise<bool>> latestUpload_;
  std::optional<Promise<std::string>> latestVersionLookup_;
  std::once_flag onlineCheck_;
  bool online_ = false;
  std::mutex toolsMutex_;
  std::map<std::string, std::shared_future<Result<std::string>>> toolAnswers_;

  std::mutex cleanupMutex_;  // held while the steps run
  std::mutex stepsMutex_;    // the list itself
  std::vector<std::function<void()>> cleanupSteps_;
};

// Installs a fresh App for the life of the object, then puts the previous
// one back: a test's configuration, cache, flags and crash hub are its own.
class ScopedApp {
 public:
  explicit ScopedApp(NetworkLimits limits = {}) : app_(limits), previous_(App::Install(&app_)) {}
  ScopedApp(const ScopedApp&) = delete;
  ScopedApp& operator=(const ScopedApp&) = delete;
  ~ScopedApp() { App::Install(previous_); }

  App& operator*() { return app_; }
  App* operator->() { return &app_; }

 private:
  App app_;
  App* previous_;
};

}  // namespace velm::core
