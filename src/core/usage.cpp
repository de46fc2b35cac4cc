/*
 * Provides a session and events that discard what they are given, so callers need no null check.
 * Both classes are stateless, which lets one session be shared by all callers.
 */
#include "core/usage.hpp"

namespace velm::core {
namespace {

class NoEvent final : public UsageEvent {
 public:
  void SetDuration() override {}
  void SetMetadata(const std::string& /*key*/, UsageValue /*value*/) override {}
};

class NoSession final : public UsageSession {
 public:
  // Never null: TimedUsageEvent calls SetDuration on its event unchecked when its scope ends.
  std::shared_ptr<UsageEvent> AddEvent(const std::string& /*name*/) override {
    return std::make_shared<NoEvent>();
  }
  void SetMetadata(const std::string& /*key*/, UsageValue /*value*/) override {}
};

}  // namespace

std::shared_ptr<UsageSession> NoUsageSession() {
  static const std::shared_ptr<UsageSession> none = std::make_shared<NoSession>();
  return none;
}

}  // namespace velm::core
