#include "engine/common/abort.h"

#include <new>

#include "engine/common/texts.h"

namespace haldrun {

void abort_patch(std::string_view format, FormatArgs args) { throw PatchAbort(format_text(format, args)); }

std::unique_ptr<uint8_t[]> alloc_or_abort(size_t size) {
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size]);
  if (!block) abort_patch(texts::kOutOfMemory);
  return block;
}

}  // namespace haldrun
