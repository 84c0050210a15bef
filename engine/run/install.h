// Moving a finished, verified file to its final name.
#pragma once

#include <string_view>

namespace haldrun {

struct RunState;

void install_file(RunState& run);  // OP_INSTALL

// Tries to create every directory that is a leading part of the DOS path
// ending before a backslash, shortest first; a failure is passed over (the
// rename that follows tells whether it mattered).
void make_parent_dirs(RunState& run, std::string_view dos_path);

// Syncs every directory whose entries the run changed, once each: after
// this, every file installed and every directory made survives a power cut.
void sync_changed_dirs(RunState& run);

}  // namespace haldrun
