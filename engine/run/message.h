// OP_MESSAGE: a payload text on the run's output, with the rule that puts
// the DestinationDir into a "création" line.
#pragma once

namespace haldrun {

struct RunState;

void show_message(RunState& run);

}  // namespace haldrun
