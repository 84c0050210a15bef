// The differ: an edit script that rebuilds new_file from old_file exactly.
#pragma once

#include <cstdint>
#include <span>

#include "pack/edit_script.h"

namespace haldrun::pack {

// Copies come from anywhere in the old file, found with a suffix array;
// scattered changed bytes keep the current copy alignment as REPLACE; the
// rest is ADD. Short matches that cost more than their literals are not
// taken. The source position never leaves [0, old size].
// Files of 1 MiB or more are matched in pieces of at least 512 KiB, on up
// to threads threads (0: one per processor).
EditScript diff(std::span<const uint8_t> old_file, std::span<const uint8_t> new_file, unsigned threads = 0);

}  // namespace haldrun::pack
