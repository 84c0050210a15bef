// What the run tells as it goes: its progress on the run's standard output.
#pragma once

#include <string_view>

#include "engine/common/text_format.h"

namespace haldrun {

struct RunState;

// The formatted text to the run's standard output, no line end added.
void print_progress(RunState& run, std::string_view format, FormatArgs args = {});

}  // namespace haldrun
