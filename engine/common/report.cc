#include "engine/common/report.h"

#include <new>

#include "engine/run/run_state.h"
#include "engine/common/texts.h"

namespace haldrun {

void print_progress(RunState& run, std::string_view format, FormatArgs args) {
  std::string text = format_text(format, args);
  if (!text.empty()) run.line_begun = text.back() != '\n';
  run.io.progress(text);
}

void abort_patch(std::string_view format, FormatArgs args) { throw PatchAbort(format_text(format, args)); }

std::unique_ptr<uint8_t[]> alloc_or_abort(size_t size) {
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size]);
  if (!block) abort_patch(texts::kOutOfMemory);
  return block;
}

}  // namespace haldrun
