// The checks that run before anything is written: the files are there, they
// are the expected old versions, and the disk has room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/format/format.h"
#include "host/dos_path.h"

namespace haldrun {

struct RunState;

// The checks' decisions, the same for the run and for haldrun-pack verify.
// OP_FIND_SOURCE: a looked-for file is there when it opens for reading.
bool source_present(host::PathResolver& paths, std::string_view dos_path);
// OP_NEED_SPACE: the free bytes where the DestinationDir lies, if known.
std::optional<uint64_t> free_space(host::PathResolver& paths, std::string_view destination);
inline bool space_enough(uint64_t free, uint32_t required) { return free >= required; }
// OP_CHECK_SOURCE: what the stamp found says of a file. A file at both
// stamps is the old version; when the two stamps are one, it is a file the
// run reads as the source of others and leaves as it is (Kept).
enum class SourceVerdict { Old, Kept, AlreadyNew, Different };
SourceVerdict judge_source(FileStamp found, FileStamp old_stamp, FileStamp new_stamp);
// After the checks: the installation is finished when every file checked
// is at its new stamp, or kept with one at least new, and none that the
// payload installs is missing (asked only then: the run walks its payload
// for it).
template <typename InstallMissing>
bool checks_say_finished(size_t checked, size_t already_new, size_t kept, InstallMissing some_install_missing) {
  return already_new > 0 && already_new + kept == checked && !some_install_missing();
}

void findsource(RunState& run);    // OP_FIND_SOURCE
void need_space(RunState& run);    // OP_NEED_SPACE
void check_source(RunState& run);  // OP_CHECK_SOURCE

// Free bytes where the DestinationDir lies; "error in getfree" otherwise.
uint64_t getfree(RunState& run);

}  // namespace haldrun
