/*
 * Converts text between UTF-8 and UTF-16 for the wide-character Windows calls and turns Win32
 * error codes into errno values.
 */
#include "host/windows/wide.h"

#include <cerrno>

namespace haldrun::host::windows {

std::wstring to_wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call, given no output buffer, only counts the UTF-16 units; the second fills a
  // string of that size. The length is passed explicitly, so no terminator is counted: the two
  // bytes of "é" give n = 1.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring out(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
  return out;
}

std::string to_utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

void set_errno_from(DWORD error) {
  // Several codes fold into one errno, and a code not listed, 0 included, becomes EIO.
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH: errno = ENOENT; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: errno = EACCES; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
    case ERROR_NOT_SAME_DEVICE: errno = EXDEV; break;
    case ERROR_DIRECTORY: errno = ENOTDIR; break;
    default: errno = EIO;
  }
}

}  // namespace haldrun::host::windows
