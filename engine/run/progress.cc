#include "engine/run/progress.h"

#include "engine/run/run_state.h"

namespace haldrun {

void print_progress(RunState& run, std::string_view format, FormatArgs args) {
  run.io.progress(format_text(format, args));
}

}  // namespace haldrun
