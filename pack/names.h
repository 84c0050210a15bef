// Names as the payload carries them: relative to the DestinationDir, "\"
// between components, in code page 437.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace haldrun::pack {

// Longest name the installer reads (a string of the data stream).
constexpr size_t kMaxNameLength = 127;
// Longer names pass the 79 bytes of a DOS full path once the
// longest DestinationDir (46 characters) stands in front of them.
constexpr size_t kPortableNameLength = 33;

// The payload name of a tree's relative path ("sub/a.dat" -> "sub\a.dat").
// Throws PackError saying why when the name cannot be carried: a character
// code page 437 lacks, a control character, a backslash or ':' drive
// inside, a "." or ".." component, more than 127 bytes, or a name that
// Windows cannot hold (one of <>"|?*, a device name such as CON or
// LPT1.TXT, a trailing '.' or space).
std::string payload_name(std::string_view relative_utf8);

// Where every block writes before it installs, directly in the
// DestinationDir: the first of "0.$$$", "1.$$$", ... that taken() refuses,
// which it is asked in lower case. One short name for all blocks keeps
// the bytes each block spends on it few; blocks run one after another,
// so they never share it at one time.
std::string temporary_name(const std::function<bool(const std::string&)>& taken);

// A name longer than kPortableNameLength: its path in the tree and its
// length in the payload.
struct LongName {
  std::string relative;
  size_t length;
};
// The warnings about long names, without "warning: ": one line each when
// verbose or when there are at most kListedLongNames, else one line with
// their count, the longest and the first few.
constexpr size_t kListedLongNames = 3;
std::vector<std::string> long_name_warnings(const std::vector<LongName>& names, bool verbose);

}  // namespace haldrun::pack
