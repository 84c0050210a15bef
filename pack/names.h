// Names as the payload carries them: relative to the DestinationDir, "\"
// between components, in code page 437.
#pragma once

#include <string>
#include <string_view>

namespace haldrun::pack {

// Longest name the installer reads (a string of the data stream).
constexpr size_t kMaxNameLength = 127;
// Longer names pass the original platform's 79-byte full path once the
// longest DestinationDir (46 characters) stands in front of them.
constexpr size_t kPortableNameLength = 33;

// The payload name of a tree's relative path ("sub/a.dat" -> "sub\a.dat").
// Throws PackError saying why when the name cannot be carried: a character
// code page 437 lacks, a control character, a backslash or ':' drive
// inside, a "." or ".." component, or more than 127 bytes.
std::string payload_name(std::string_view relative_utf8);

// Where a block writes before it installs: the final base name with its
// extension replaced by "$$$", directly in the DestinationDir.
std::string temporary_name(std::string_view name);

// Whether two CP437 names are one for the installer, which matches
// existing names without regard to case.
bool same_name_ignoring_case(std::string_view a, std::string_view b);

}  // namespace haldrun::pack
