/*
 * Looks up symbols in a library that the first call opens, and keeps the latest failure as text
 * for LoadError.
 */
#include "platform/lazy_library.hpp"

#include "platform/lazy_library_detail.hpp"

namespace velm::platform {

void* LazyLibrary::Find(const char* symbol) {
  Open();
  if (handle_ == nullptr) {
    return nullptr;
  }
  void* address = detail::FindSymbol(handle_, symbol);
  if (address == nullptr) {
    // Several threads may look up symbols at once.
    const std::lock_guard lock(missingMutex_);
    error_ = names_.front() + " lacks " + symbol;
  }
  return address;
}

std::string LazyLibrary::LoadError() {
  Open();
  const std::lock_guard lock(missingMutex_);
  return error_;
}

}  // namespace velm::platform
