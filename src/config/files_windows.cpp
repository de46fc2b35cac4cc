// The configuration's folders on Windows are made for their owner alone, as
// they are 0700 on POSIX: the file holds the login token.
#include "platform/windows_detail.hpp"
// after windows.h, which it needs
#include <sddl.h>

#include <string>

#include "config/files.hpp"
#include "platform/files.hpp"

namespace velm::config::files {
namespace {

using platform::windows::LocalMemory;
using platform::windows::SystemError;

constexpr mode_t kOwnerOnlyFile = 0600;

bool IsFolder(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(path, ignored);
}

// A security descriptor that gives the current user every right and no one
// else any, handed down to what the folder will hold; null when the current
// user cannot be told.
LocalMemory<void> OwnerOnly() {
  wchar_t* sid = nullptr;
  const PSID user = platform::windows::CurrentUserSid();
  if (user == nullptr || ::ConvertSidToStringSidW(user, &sid) == 0) {
    return nullptr;
  }
  const LocalMemory<wchar_t> ownedSid(sid);
  // Protected (P): nothing is inherited from the folders above.
  const std::wstring text = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor,
                                                             nullptr) == 0) {
    return nullptr;
  }
  return LocalMemory<void>(descriptor);
}

}  // namespace

Status WriteAtomically(const std::filesystem::path& target, std::string_view text) {
  return platform::ReplaceFile(target, text, kOwnerOnlyFile);
}

Status CreatePrivateFolders(const std::filesystem::path& folder) {
  if (IsFolder(folder)) {
    return {};  // the usual case, every run: one look instead of one per level
  }
  const LocalMemory<void> descriptor = OwnerOnly();
  if (!descriptor) {
    return Fail(SystemError("mkdir " + folder.string(), ::GetLastError()));
  }
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
  std::filesystem::path current;
  for (const std::filesystem::path& part : folder) {
    current /= part;
    if (!current.has_relative_path()) {
      continue;  // "C:\" and "\\server\share\" are there or not, never made
    }
    if (::CreateDirectoryW(current.c_str(), &attributes) != 0) {
      continue;
    }
    const DWORD problem = ::GetLastError();
    if (problem != ERROR_ALREADY_EXISTS || !IsFolder(current)) {
      return Fail(SystemError("mkdir " + current.string(),
                              problem == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : problem));
    }
  }
  return {};
}

Result<std::filesystem::path> SetAside(const std::filesystem::path& file) {
  std::filesystem::path aside = file;
  aside += ".broken";
  if (::MoveFileExW(file.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
    return Fail(SystemError("rename " + file.string() + " " + aside.string(), ::GetLastError()));
  }
  return aside;
}

}  // namespace velm::config::files
