// Moving a finished, verified file to its final name.
#pragma once

#include <string_view>

namespace haldrun {

struct RunState;

void install_file(RunState& run);  // OP_INSTALL

// Tries to create every directory that is a leading part of the DOS path
// ending before a backslash, shortest first; results are ignored.
void make_parent_dirs(RunState& run, std::string_view dos_path);

}  // namespace haldrun
