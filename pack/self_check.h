// The check of every payload before it is written: run it, as the
// installer would, on a scratch copy of the old tree and compare.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pack/plan.h"

namespace haldrun::pack {

// Where to check: $TMPDIR or /dev/shm when they have room for the old
// files and the run's space, else fallback.
std::string scratch_parent_for(const Plan& plan, uint64_t space, const std::string& fallback);

// Copies what the run reads of old_dir into a scratch directory in scratch_parent, runs the
// payload there with the installer's engine and compares every file the
// plan writes with new_dir, byte for byte. Throws PackError saying what
// went wrong; removes the scratch copy in every case.
void self_check(const std::vector<uint8_t>& payload, const Plan& plan, const std::string& old_dir,
                const std::string& new_dir, const std::string& scratch_parent);

}  // namespace haldrun::pack
