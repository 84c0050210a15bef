// The commands that open and close the run's two files, and CHECK_SOURCE's
// stamp of an old file, kept for the OPEN_SOURCE that follows.
#pragma once

#include <string_view>

#include "engine/format/format.h"

namespace haldrun {

struct RunState;

// The handlers of OP_OPEN_TARGET, OP_CLOSE_TARGET, OP_OPEN_SOURCE and
// OP_CLOSE_SOURCE.
void open_target(RunState& run);
void close_target(RunState& run);
void open_source(RunState& run);
void close_source(RunState& run);

// CHECK_SOURCE's stamp of an old file: (0, 0) when it cannot be opened. The
// file is kept for the OPEN_SOURCE that follows.
FileStamp stamp_old_file(RunState& run, std::string_view dos_path);

}  // namespace haldrun
