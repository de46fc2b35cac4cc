/*
 * Converts text between UTF-8 and UTF-16, turns system error codes into errors, moves handles into
 * C runtime descriptors and checks SIDs. SystemError passes the system's UTF-16 text through
 * Narrow, and IsTrustedOwner compares against the SID that CurrentUserSid keeps for the life of
 * the process.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <io.h>

#include <cerrno>
#include <vector>

#include "platform/windows_detail.hpp"

namespace velm::platform::windows {

std::wstring Wide(std::string_view text) {
  if (text.empty()) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  // The first call only measures and the second fills a string of exactly that size. The length is
  // passed explicitly, so the input needs no terminator and none is counted.
  const int needed = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), needed);
  return wide;
}

Result<UniqueFd> DescriptorFor(UniqueHandle handle, int flags, const std::string& what) {
  const int fd =
      ::_open_osfhandle(reinterpret_cast<intptr_t>(handle.Get()), flags | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    return Fail(Error::FromErrno(what, errno));
  }
  // The descriptor now owns the handle and closes it, so a second close here must be prevented. On
  // the failure path above, `handle` still owns it and closes it on return.
  handle.Release();
  return UniqueFd(fd);
}

std::string Narrow(std::wstring_view text) {
  if (text.empty()) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  const int needed = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), needed, nullptr, nullptr);
  return narrow;
}

Error SystemError(const std::string& what, DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // The system allocated the buffer, and `text` below only views it, so `owned` must live until
  // the message is built. If the lookup failed, the buffer is null and the length 0, which leads
  // to the numeric form.
  const LocalMemory<wchar_t> owned(buffer);
  std::wstring_view text(buffer != nullptr ? buffer : L"", length);
  while (!text.empty() &&
         (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.')) {
    text.remove_suffix(1);  // the system's texts end in a full stop and a line break
  }
  if (text.empty()) {
    return Error(fmt::format("{}: error {}", what, code));
  }
  return Error(what + ": " + Narrow(text));
}

PSID CurrentUserSid() {
  // Runs once, and a failure is kept too: an empty buffer means null on every later call.
  static const std::vector<unsigned char> user = [] {
    std::vector<unsigned char> buffer;
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
      return buffer;
    }
    const UniqueHandle owned(token);
    // Asking with no buffer fails by design but reports the size needed.
    DWORD needed = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    buffer.resize(needed);
    if (needed == 0 || ::GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed) == 0) {
      buffer.clear();
    }
    return buffer;
  }();
  if (user.empty()) {
    return nullptr;
  }
  // The SID lies inside the static buffer, so callers must not free it.
  return reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
}

bool IsTrustedOwner(PSID sid) {
  const PSID current = CurrentUserSid();
  return (current != nullptr && ::EqualSid(sid, current) != 0) ||
         ::IsWellKnownSid(sid, WinLocalSystemSid) != 0 ||
         ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) != 0;
}

}  // namespace velm::platform::windows
