// The DestinationDir of a command-line DIR, as the installer's prompt
// would make it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace haldrun::pack {

// CP437 with a-z in capitals and one backslash appended; nullopt when the
// code page lacks one of its characters.
std::optional<std::string> destination_from_argument(std::string_view dir);

}  // namespace haldrun::pack
