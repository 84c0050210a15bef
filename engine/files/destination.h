// The game directory as the run reaches it: every payload name is put
// behind it, and the run holds it alone from its first look at it.
#pragma once

#include <string>
#include <string_view>

namespace haldrun {

struct RunState;

// The DestinationDir of what was typed at the prompt (CP437): a-z become
// capitals and one backslash is appended.
std::string destination_dir_of(std::string_view typed);

// The DestinationDir in front of the name, in the name's own string slot.
// A name that would lead outside the game directory ends the run, and so
// does a directory that another run holds.
void prefix_destination(RunState& run, std::string& name);

// Takes the game directory for this run before it is first read or written:
// a second run on the same directory is refused before it changes anything.
void hold_destination_lock(RunState& run);

}  // namespace haldrun
