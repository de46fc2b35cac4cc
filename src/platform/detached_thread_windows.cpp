#include <pthread.h>

#include <system_error>

#include "platform/detached_thread.hpp"

namespace velm::platform::detail {
namespace {

// noexcept: work that throws ends the process, as it would on a std::thread.
void* RunDetached(void* work) noexcept {
  const std::unique_ptr<DetachedWork> owned(static_cast<DetachedWork*>(work));
  (*owned)();
  return nullptr;
}

// The attributes of a thread that is detached from its start.
class DetachedAttributes {
 public:
  DetachedAttributes() {
    ::pthread_attr_init(&attributes_);
    ::pthread_attr_setdetachstate(&attributes_, PTHREAD_CREATE_DETACHED);
  }
  DetachedAttributes(const DetachedAttributes&) = delete;
  DetachedAttributes& operator=(const DetachedAttributes&) = delete;
  ~DetachedAttributes() { ::pthread_attr_destroy(&attributes_); }

  [[nodiscard]] const pthread_attr_t* Get() const { return &attributes_; }

 private:
  pthread_attr_t attributes_{};
};

}  // namespace

void StartDetachedThread(std::unique_ptr<DetachedWork> work) {
  const DetachedAttributes attributes;
  pthread_t thread{};
  if (const int failed = ::pthread_create(&thread, attributes.Get(), RunDetached, work.get()); failed != 0) {
    throw std::system_error(failed, std::generic_category(), "starting a thread");
  }
  static_cast<void>(work.release());  // the thread owns it now
}

}  // namespace velm::platform::detail
