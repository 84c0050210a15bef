// The command loop: one opcode byte at a time, through a handler table.
#pragma once

namespace haldrun {

struct RunState;

// Opens the payload at the own path, runs every command up to OP_END, closes
// the payload, writes the key prompt and waits for a key. Failures leave as
// PatchAbort.
void run_patch(RunState& run);

// Runs the current opcode's handler, then reads the next opcode.
void dispatch_command(RunState& run);

}  // namespace haldrun
