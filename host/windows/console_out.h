// The screen's bytes on a Windows console (console_out.cc says how).
#pragma once

#include <windows.h>

#include <string_view>

namespace haldrun::host::windows {

bool is_console_output(HANDLE h);
bool write_console(HANDLE console, std::string_view utf8);

}  // namespace haldrun::host::windows
