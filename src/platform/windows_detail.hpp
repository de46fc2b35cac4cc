#pragma once
// What the Windows files of the platform layer share: UTF-8 and UTF-16, the
// system's own words for its error codes, one owner per handle, and the
// accounts velm trusts. Only *_windows.cpp files include it.
#include <windows.h>
// windows.h names ReplaceFileW by this macro, which would rename velm's own
// platform::ReplaceFile wherever both are seen.
#undef ReplaceFile

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

namespace velm::platform::windows {

// UTF-8 to UTF-16 and back; what is not valid becomes U+FFFD.
std::wstring Wide(std::string_view text);
std::string Narrow(std::wstring_view text);

// `what` and the system's text for `code` (a GetLastError value).
Error SystemError(const std::string& what, DWORD code);

class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      Reset(other.Release());
    }
    return *this;
  }
  ~UniqueHandle() { Reset(); }

  [[nodiscard]] HANDLE Get() const { return handle_; }
  [[nodiscard]] bool Valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  void Reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (Valid()) {
      ::CloseHandle(handle_);
    }
    handle_ = handle;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// A binary C runtime descriptor (not inherited) that owns `handle` from now
// on; `flags` the access (_O_RDONLY, _O_WRONLY, _O_RDWR), `what` names the
// failure.
Result<UniqueFd> DescriptorFor(UniqueHandle handle, int flags, const std::string& what);

// Memory the system allocated with LocalAlloc for the caller.
struct LocalFreer {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
template <class T>
using LocalMemory = std::unique_ptr<T, LocalFreer>;

// The account this process runs as, found once; null when the system
// does not say.
PSID CurrentUserSid();

// Whether `sid` is the current user or one of the accounts that administer
// the machine (LocalSystem, the administrators): the owners of files velm
// may trust, as the current user and root are on POSIX.
bool IsTrustedOwner(PSID sid);

}  // namespace velm::platform::windows
