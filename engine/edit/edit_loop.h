// The command loop's own path for runs of edit commands, decoded in place
// from the buffers of both streams, a batch at a time. A batch is decoded,
// and the source bytes of its copies asked of memory, while the one before
// it is written: a payload that jumps about a large old file would
// otherwise wait on memory at every jump.
#pragma once

namespace haldrun {

struct RunState;

// Runs edit commands from the current opcode on while source and target are
// open and their operands and source bytes are at hand. Returns with the
// first opcode it leaves to its handler (or OP_END) as the current one.
void run_edit_commands(RunState& run);

}  // namespace haldrun
