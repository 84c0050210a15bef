// The DestinationDir of a command-line DIR, as the installer's prompt
// would make it, and the directory it stands for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace haldrun::pack {

struct Destination {
  std::string dos;    // CP437 with a-z in capitals and one backslash appended
  std::string exact;  // DIR as typed when it names an existing directory, else empty
};

// nullopt when code page 437 lacks one of DIR's characters. A DIR that
// names a directory exactly as typed is that directory, even where another
// differs from it only in case; the texts of the run still show it in capitals.
std::optional<Destination> destination_from_argument(std::string_view dir);

}  // namespace haldrun::pack
