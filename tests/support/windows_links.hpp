#pragma once
// Links for the Windows tests. Windows makes a junction for any user and a
// symbolic link where the user may (developer mode). Wine 8 makes neither (its
// CreateSymbolicLinkW does nothing and says it succeeded), but shows a
// symbolic link of the Unix file system beneath it to a folder as a reparse
// point: under wine the tests make those, with the system's own ln.
#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace velm::testing {

enum class LinkTo { Folder, File };

namespace links_detail {

constexpr int kLinkWaits = 500;
constexpr DWORD kLinkWaitMilliseconds = 10;

// The system's own name is wine's, if it is wine.
inline bool UnderWine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Under wine: ln -s `target` `link`, both named as the Unix side knows them.
inline bool MakeUnixLink(const std::filesystem::path& link, const std::filesystem::path& target) {
  using UnixName = char*(CDECL*)(LPCWSTR);
  const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unixName == nullptr) {
    return false;
  }
  const std::wstring linkName = std::filesystem::absolute(link).wstring();
  const std::wstring targetName = std::filesystem::absolute(target).wstring();
  char* unixLink = unixName(linkName.c_str());
  char* unixTarget = unixName(targetName.c_str());
  if (unixLink == nullptr || unixTarget == nullptr) {
    return false;
  }
  // Quoted as Windows splits a command line: wine hands ln the words.
  const std::string command = std::string("/bin/ln -s \"") + unixTarget + "\" \"" + unixLink + "\"";
  ::HeapFree(::GetProcessHeap(), 0, unixLink);
  ::HeapFree(::GetProcessHeap(), 0, unixTarget);
  std::wstring commandLine(command.begin(), command.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (::CreateProcessW(L"Z:\\bin\\ln", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &process) == 0) {
    return false;
  }
  // Wine neither waits for a Unix program nor passes on its exit code: the
  // link, once there, says it ran.
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  for (int attempt = 0; attempt < kLinkWaits; ++attempt) {
    if (::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) {
      return true;
    }
    ::Sleep(kLinkWaitMilliseconds);
  }
  return false;
}

// A junction at the new folder `link`, leading to the folder `target`.
inline bool MakeJunction(const std::filesystem::path& link, const std::filesystem::path& target) {
  if (::CreateDirectoryW(link.c_str(), nullptr) == 0) {
    return false;
  }
  const HANDLE folder = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    ::RemoveDirectoryW(link.c_str());
    return false;
  }
  // The mount point layout: tag, length, reserved, then the offsets and
  // lengths of the substitute and print names and the names themselves.
  const std::wstring substitute = L"\\??\\" + std::filesystem::absolute(target).wstring();
  const std::wstring print = std::filesystem::absolute(target).wstring();
  const std::size_t namesBytes = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  std::vector<unsigned char> buffer(16 + namesBytes);
  const auto put16 = [&](std::size_t at, std::size_t value) {
    const auto word = static_cast<WORD>(value);
    std::memcpy(buffer.data() + at, &word, sizeof(word));
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, sizeof(tag));
  put16(4, 8 + namesBytes);
  put16(8, 0);
  put16(10, substitute.size() * sizeof(wchar_t));
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));
  put16(14, print.size() * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
              (print.size() + 1) * sizeof(wchar_t));
  DWORD returned = 0;
  const bool made = ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                      static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr) != 0;
  ::CloseHandle(folder);
  if (!made) {
    ::RemoveDirectoryW(link.c_str());
  }
  return made;
}

}  // namespace links_detail

// A link at `link` to `target`, as the system at hand allows one; false when
// it allows none (the caller skips its test).
inline bool MakeLink(const std::filesystem::path& link, const std::filesystem::path& target, LinkTo kind) {
  if (links_detail::UnderWine()) {
    return links_detail::MakeUnixLink(link, target);
  }
  if (kind == LinkTo::Folder) {
    return links_detail::MakeJunction(link, target);
  }
  if (::CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ==
      0) {
    return false;
  }
  const DWORD attributes = ::GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace velm::testing
