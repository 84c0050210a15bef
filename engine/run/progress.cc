/*
 * Formats progress text and hands it to the run's RunIO.
 */
#include "engine/run/progress.h"

#include <string>

#include "engine/run/run_state.h"

namespace haldrun {

void print_progress(RunState& run, std::string_view format, FormatArgs args) {
  std::string text = format_text(format, args);
  // Empty text leaves line_begun as it was.
  if (!text.empty()) run.line_begun = text.back() != '\n';
  run.io.progress(text);
}

}  // namespace haldrun
