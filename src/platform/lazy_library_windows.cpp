#include "platform/lazy_library.hpp"
#include "platform/lazy_library_detail.hpp"
#include "platform/windows_detail.hpp"

namespace velm::platform {

void LazyLibrary::Open() {
  std::call_once(opened_, [this] {
    for (const std::string& name : names_) {
      // Never from the current folder or PATH, where anyone could have put a
      // library of that name: velm's own folder and the system's only.
      handle_ = ::LoadLibraryExW(windows::Wide(name).c_str(), nullptr,
                                 LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
      if (handle_ != nullptr) {
        return;
      }
      error_ = windows::SystemError(name + " could not be loaded", ::GetLastError()).Text();
    }
  });
}

void* detail::FindSymbol(void* handle, const char* symbol) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle), symbol));
}

}  // namespace velm::platform
