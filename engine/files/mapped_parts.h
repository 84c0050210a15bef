// A large mapping in parts, handled side by side: the kernel's work on a
// part's pages (bringing them in, letting them go) and the CRC's on their
// bytes each run on a thread of their own. A part whose thread cannot be
// started runs on the caller's: a slower run, the same result.
#pragma once

#include <cstdint>

#include "host/file.h"

namespace haldrun {

void bring_in_parts(const host::MappedFile& m);
// The stamp's CRC of the mapping's bytes, its parts' CRCs combined.
uint32_t crc_in_parts(const host::MappedFile& m);
// Lets the pages go, for the unmap that follows to find little left to do.
void let_go_in_parts(const host::MappedFile& m);

}  // namespace haldrun
