/*
 * Holds the state one velm invocation shares and hands it out through a process-wide current App.
 * An atomic pointer names that App; Install swaps it and switches the crash hub along with it, and
 * Current falls back to a default App when none was installed. Sessions, promises, tool answers
 * and cleanup steps sit behind separate mutexes, and getters return copies, so callers hold no
 * lock while using the result.
 */
#include "core/app.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "core/settings.hpp"

namespace velm::core {
namespace {

std::atomic<App*>& Installed() {
  static std::atomic<App*> installed{nullptr};
  return installed;
}

// What is current before anything else is installed: never destroyed, like
// the App that Execute builds.
App& Fallback() {
  static App* const fallback = new App();
  return *fallback;
}

}  // namespace

NetworkLimits NetworkLimits::FromSettings() {
  return {
      .connect = settings::ConnectTimeout(),
      .request = settings::RequestTimeout(),
      .downloadStall = settings::DownloadStallTimeout(),
      .versionLookupWait = settings::VersionLookupWait(),
  };
}

void ChildList::Add(pid_t pid) {
  const std::lock_guard lock(mutex_);
  pids_.push_back(pid);
}

void ChildList::Remove(pid_t pid) {
  const std::lock_guard lock(mutex_);
  std::erase(pids_, pid);
}

// A copy, so the caller can walk the pids while other threads add or remove; a pid in it may
// already have been removed from the list.
std::vector<pid_t> ChildList::Snapshot() const {
  const std::lock_guard lock(mutex_);
  return pids_;
}

App::App(NetworkLimits limits) : limits_(limits), hub_(std::make_shared<crash::Hub>(nullptr)) {}

App& App::Current() {
  if (App* app = Installed().load()) {
    return *app;
  }
  Install(&Fallback());
  return *Installed().load();
}

// Returns the App that was current before, null on the first call. A null `app` selects the
// fallback.
App* App::Install(App* app) {
  App& installed = app != nullptr ? *app : Fallback();
  crash::Hub::MakeCurrent(installed.hub_);
  return Installed().exchange(&installed);
}

void App::SetLatestVersionLookup(Promise<std::string> lookup) {
  const std::lock_guard lock(sessionMutex_);
  latestVersionLookup_ = std::move(lookup);
}

std::optional<Promise<std::string>> App::LatestVersionLookup() const {
  const std::lock_guard lock(sessionMutex_);
  return latestVersionLookup_;
}

// Only the first check to finish decides; later callers get its answer and their own `check` never
// runs. If it throws, the next call tries again.
bool App::Online(const std::function<bool()>& check) {
  std::call_once(onlineCheck_, [&] { online_ = check(); });
  return online_;
}

std::shared_future<Result<std::string>> App::ToolAnswer(const devtools::Run& run) {
  const std::string key = fmt::format("{} {} in {}", run.program, fmt::join(run.args, " "),
                                      run.workingDirectory.value_or(std::filesystem::path()).string());
  // Held from lookup to insertion, so two callers asking the same thing start the tool once and
  // share the future.
  const std::lock_guard lock(toolsMutex_);
  auto found = toolAnswers_.find(key);
  if (found == toolAnswers_.end()) {
    // A tool that never answers must not hold the command up: it is ended
    // and its answer is a time-out, as if it were missing.
    devtools::Run bounded = run;
    // The limit can only shrink: were ToolTimeout 5 s, a run asking for 2 s keeps 2, while one
    // asking for 9 s or nothing gets 5.
    bounded.limit = std::min(run.limit.value_or(settings::ToolTimeout()), settings::ToolTimeout());
    auto collect = [pending = devtools::StartCapture(bounded)]() mutable { return pending.Collect(); };
    found = toolAnswers_.emplace(key, std::async(std::launch::async, std::move(collect)).share()).first;
  }
  return found->second;
}

std::shared_ptr<UsageSession> App::Session() const {
  const std::lock_guard lock(sessionMutex_);
  return session_ ? session_ : NoUsageSession();
}

void App::SetSession(std::shared_ptr<UsageSession> session) {
  const std::lock_guard lock(sessionMutex_);
  session_ = std::move(session);
}

std::shared_ptr<SessionStore> App::StoredSessions() const {
  const std::lock_guard lock(sessionMutex_);
  return storedSessions_;
}

void App::SetStoredSessions(std::shared_ptr<SessionStore> store) {
  const std::lock_guard lock(sessionMutex_);
  storedSessions_ = std::move(store);
}

void App::SetLatestUpload(Promise<bool> upload) {
  const std::lock_guard lock(sessionMutex_);
  latestUpload_ = std::move(upload);
}

std::optional<Promise<bool>> App::LatestUpload() const {
  const std::lock_guard lock(sessionMutex_);
  return latestUpload_;
}

void App::OnCleanup(std::function<void()> step) {
  const std::lock_guard lock(stepsMutex_);
  cleanupSteps_.push_back(std::move(step));
}

// Runs steps newest first: after A then B are registered, B runs first, and a C that B registers
// runs before A. A concurrent caller waits until the running cleanup ends.
void App::Cleanup() {
  const std::lock_guard serialised(cleanupMutex_);
  for (;;) {
    std::function<void()> step;
    {
      const std::lock_guard lock(stepsMutex_);
      if (cleanupSteps_.empty()) {
        return;
      }
      step = std::move(cleanupSteps_.back());
      // Removed before it runs, so no step runs twice, even if it throws.
      cleanupSteps_.pop_back();
    }
    // Called without stepsMutex_, which lets a step call OnCleanup.
    step();
  }
}

}  // namespace velm::core
