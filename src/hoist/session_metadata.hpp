#pragma once
// The part of the invocation's usage session the hoist writes into: the
// check-ins the running application reports.
#include <string>

namespace velm::hoist {

class SessionMetadata {
 public:
  SessionMetadata() = default;
  SessionMetadata(const SessionMetadata&) = delete;
  SessionMetadata& operator=(const SessionMetadata&) = delete;
  virtual ~SessionMetadata() = default;

  // Sets the metadata entry `key` to the boolean true. Called from the
  // hoist's request threads while other threads add events to the session,
  // so the session takes its exclusive lock, as for every metadata write.
  virtual void SetTrue(const std::string& key) = 0;
};

}  // namespace velm::hoist
