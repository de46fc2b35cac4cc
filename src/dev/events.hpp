#pragma once
// What the output filters need from the invocation's usage session: add a
// named event, and later mark it finished. The session implements this and
// takes its own exclusive lock in both, because the hoist and the end-of-run
// code write into the same session while the filters run.
#include <memory>
#include <string>

namespace velm::dev {

class SessionEvent {
 public:
  SessionEvent() = default;
  SessionEvent(const SessionEvent&) = delete;
  SessionEvent& operator=(const SessionEvent&) = delete;
  virtual ~SessionEvent() = default;

  // The event's duration becomes now minus its timestamp; a later call
  // replaces it with the longer time.
  virtual void setDuration() = 0;
};

class SessionEvents {
 public:
  SessionEvents() = default;
  SessionEvents(const SessionEvents&) = delete;
  SessionEvents& operator=(const SessionEvents&) = delete;
  virtual ~SessionEvents() = default;

  // Appends a new event stamped with the current time; null when no session
  // records events.
  virtual std::shared_ptr<SessionEvent> addEvent(const std::string& name) = 0;
};

}  // namespace velm::dev
