#include <dlfcn.h>

#include "platform/lazy_library.hpp"

namespace velm::platform {

void LazyLibrary::Open() {
  std::call_once(opened_, [this] {
    for (const std::string& name : names_) {
      handle_ = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle_ != nullptr) {
        return;
      }
      const char* reason = ::dlerror();
      error_ = name + " could not be loaded: " + (reason != nullptr ? reason : "unknown reason");
    }
  });
}

void* LazyLibrary::Find(const char* symbol) {
  Open();
  if (handle_ == nullptr) {
    return nullptr;
  }
  void* address = ::dlsym(handle_, symbol);
  if (address == nullptr) {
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
