/*
 * Opens the library through dlopen, the first loadable name winning, and finds its symbols with
 * dlsym.
 */
#include <dlfcn.h>

#include "platform/lazy_library.hpp"
#include "platform/lazy_library_detail.hpp"

namespace velm::platform {

void LazyLibrary::Open() {
  std::call_once(opened_, [this] {
    for (const std::string& name : names_) {
      handle_ = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle_ != nullptr) {
        return;
      }
      // dlerror clears its message when read, so it is called once and kept.
      const char* reason = ::dlerror();
      error_ = name + " could not be loaded: " + (reason != nullptr ? reason : "unknown reason");
    }
  });
}

void* detail::FindSymbol(void* handle, const char* symbol) {
  return ::dlsym(handle, symbol);
}

}  // namespace velm::platform
