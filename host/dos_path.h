// DOS path strings, as the installer builds them, and the POSIX paths that
// reach the disk.
#pragma once

#include <string>
#include <string_view>

namespace haldrun::host {

// CP437 to UTF-8; "\" and "/" both separate, empty components are dropped;
// a leading drive ("C:") is the current directory, a leading "/" the root;
// each existing component is matched case-insensitively (exact spelling
// first, else the first match in byte order), a missing one kept as spelled.
std::string to_host_path(std::string_view dos_path);

}  // namespace haldrun::host
