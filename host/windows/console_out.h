// Standard output and standard error on a Windows console: their bytes are
// UTF-8 and reach the console as UTF-16, whatever its code page.
#pragma once

#include <cstddef>

namespace haldrun::host::windows {

// fd is 0, 1 or 2 and its handle is a console (asked once per fd).
bool is_console_fd(int fd);
bool write_console(int fd, const void* utf8, size_t size);

}  // namespace haldrun::host::windows
