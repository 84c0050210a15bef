// The checks that run before anything is written: the files are there, they
// are the expected old versions, and the disk has room.
#pragma once

#include <cstdint>

#include "engine/run.h"

namespace haldrun {

struct RunState;

// The checks' decisions, the same for the run and for haldrun-pack verify,
// are in engine/run.h; the commands here are the run's.
void findsource(RunState& run);    // OP_FIND_SOURCE
void need_space(RunState& run);    // OP_NEED_SPACE
void check_source(RunState& run);  // OP_CHECK_SOURCE

// Free bytes where the DestinationDir lies; "error in getfree" otherwise.
uint64_t getfree(RunState& run);

}  // namespace haldrun
