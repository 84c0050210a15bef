// What every Windows file of the host shares: host paths are UTF-8 strings
// and become UTF-16 for the wide-character API; the files the engine holds
// are C runtime descriptors that own their Win32 handles; a Win32 error
// becomes the errno the engine's callers know.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace haldrun::host::windows {

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// A descriptor that owns handle from now on (closing it closes the handle),
// or -1 with the handle closed.
int adopt_handle(HANDLE handle);
HANDLE handle_of(int fd);

// Sets errno from a GetLastError() value.
void set_errno_from(DWORD error);

}  // namespace haldrun::host::windows
