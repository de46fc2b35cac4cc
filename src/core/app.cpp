#include "core/app.hpp"

#include <algorithm>
#include <ranges>

#include "core/settings.hpp"

namespace velm::core {
namespace {

std::atomic<App*>& Installed() {
  static std::atomic<App*> installed{nullptr};
  return installed;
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

std::vector<pid_t> ChildList::Snapshot() const {
  const std::lock_guard lock(mutex_);
  return pids_;
}

App::App(NetworkLimits limits) : limits_(limits), hub_(std::make_shared<crash::Hub>(nullptr)) {}

App& App::Current() {
  if (App* app = Installed().load()) {
    return *app;
  }
  static App* const fallback = new App();  // never destroyed, like the one Execute builds
  App* expected = nullptr;
  Installed().compare_exchange_strong(expected, fallback);
  crash::Hub::MakeCurrent(Installed().load()->hub_);
  return *Installed().load();
}

App* App::Install(App* app) {
  App* previous = Installed().exchange(app);
  if (app != nullptr) {
    crash::Hub::MakeCurrent(app->hub_);
  }
  return previous;
}

void App::OnCleanup(std::function<void()> step) {
  const std::lock_guard lock(stepsMutex_);
  cleanupSteps_.push_back(std::move(step));
}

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
      cleanupSteps_.pop_back();
    }
    step();
  }
}

}  // namespace velm::core
