#pragma once
// The invocation's usage record as the code that adds to it sees it: timed
// steps (events) and facts (metadata). The record itself lives in analytics;
// commands, the hoist and the output filters reach it through the App, so
// none of them depends on how it is kept or uploaded.
#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace velm::core {

// Metadata values are facts of these kinds.
using UsageValue = std::variant<bool, std::string>;

// A step that began when it was added.
class UsageEvent {
 public:
  UsageEvent() = default;
  UsageEvent(const UsageEvent&) = delete;
  UsageEvent& operator=(const UsageEvent&) = delete;
  virtual ~UsageEvent() = default;

  // Marks the step finished now.
  virtual void SetDuration() = 0;
  virtual void SetMetadata(const std::string& key, UsageValue value) = 0;
};

// The record of one invocation. Every operation is safe from any thread.
class UsageSession {
 public:
  UsageSession() = default;
  UsageSession(const UsageSession&) = delete;
  UsageSession& operator=(const UsageSession&) = delete;
  virtual ~UsageSession() = default;

  virtual std::shared_ptr<UsageEvent> AddEvent(const std::string& name) = 0;
  virtual void SetMetadata(const std::string& key, UsageValue value) = 0;
};

// An event whose duration is set when the scope that timed it ends, however
// it ends.
class TimedUsageEvent {
 public:
  explicit TimedUsageEvent(std::shared_ptr<UsageEvent> event) : event_(std::move(event)) {}
  TimedUsageEvent(const TimedUsageEvent&) = delete;
  TimedUsageEvent& operator=(const TimedUsageEvent&) = delete;
  ~TimedUsageEvent() { event_->SetDuration(); }

  UsageEvent* operator->() const { return event_.get(); }

 private:
  std::shared_ptr<UsageEvent> event_;
};

// What records nothing: the session before the pre-run hook opened one, and
// invocations that keep none.
std::shared_ptr<UsageSession> NoUsageSession();

}  // namespace velm::core
