// What the Windows files of the host share: host paths are UTF-8 strings
// (with "/" between names, as host/disk.cc splits them) and become UTF-16
// for the wide-character API; a Win32 error becomes the errno the callers
// of host/ know.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "host/file.h"

namespace haldrun::host::windows {

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

inline HANDLE handle(NativeHandle h) { return reinterpret_cast<HANDLE>(h); }
inline NativeHandle native(HANDLE h) { return reinterpret_cast<NativeHandle>(h); }

// Sets errno from a GetLastError() value.
void set_errno_from(DWORD error);

}  // namespace haldrun::host::windows
