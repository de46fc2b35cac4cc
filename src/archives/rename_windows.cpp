/*
 * Moves a file over another, and when Windows denies access tries a second time if the obstacle
 * was a read-only file whose attributes could be changed.
 */
#include "archives/rename_detail.hpp"
#include "platform/windows_detail.hpp"

namespace velm::archives::detail {
namespace {

using platform::windows::UniqueHandle;

// Clears the read-only attribute of the file at `target`, never of a link
// or a folder; false when there is no such file or it stays read-only.
bool ClearReadOnly(const std::filesystem::path& target) {
  // Opens a link itself instead of what it points to, so that the attributes examined below are
  // those of the name being replaced.
  UniqueHandle file(::CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  // All three bits are masked but only the read-only one may be set: a read-only folder keeps two
  // of them, fails the comparison and is left untouched.
  constexpr DWORD kReadOnlyFile =
      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
  FILE_BASIC_INFO info{};
  if (!file.Valid() || ::GetFileInformationByHandleEx(file.Get(), FileBasicInfo, &info, sizeof(info)) == 0 ||
      (info.FileAttributes & kReadOnlyFile) != FILE_ATTRIBUTE_READONLY) {
    return false;
  }
  info.FileAttributes &= ~FILE_ATTRIBUTE_READONLY;
  return ::SetFileInformationByHandle(file.Get(), FileBasicInfo, &info, sizeof(info)) != 0;
}

DWORD Move(const std::filesystem::path& from, const std::filesystem::path& target) {
  return ::MoveFileExW(from.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0 ? ERROR_SUCCESS
                                                                                     : ::GetLastError();
}

}  // namespace

DWORD RenameOver(const std::filesystem::path& from, const std::filesystem::path& target) {
  const DWORD moved = Move(from, target);
  // Access can be denied for other reasons too; then ClearReadOnly returns false and the first
  // error is reported unchanged.
  if (moved == ERROR_ACCESS_DENIED && ClearReadOnly(target)) {
    return Move(from, target);
  }
  return moved;
}

}  // namespace velm::archives::detail
