// The command loop: one opcode byte at a time, through a handler table.
#pragma once

#include <string>

namespace haldrun {

struct RunState;
struct SourceStats;
class RunIO;

// Opens the payload at the own path, runs every command up to OP_END, closes
// the payload, writes the key prompt and waits for a key. Failures leave as
// PatchAbort.
void run_patch(RunState& run);

// Runs the current opcode's handler, then reads the next opcode.
void dispatch_command(RunState& run);

// A whole run as the installer and haldrun-pack start it: runs the payload
// of payload_path (empty: the running program's own file). An abort's text
// goes to io.error; the result is the exit code, 0 after OP_END or 255. A
// destination_host names the directory destination_dir stands for as it
// exists on the disk (see PathResolver::pin); empty, it is looked up.
// stats, when given, receives what the run read of its old files, whatever
// the ending.
int execute_payload(RunIO& io, std::string destination_dir, std::string payload_path,
                    const std::string& destination_host = "", SourceStats* stats = nullptr);

}  // namespace haldrun
