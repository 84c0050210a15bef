// The check of every payload before it is written: run it, as the
// installer would, on a scratch copy of the old tree and compare.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pack/plan.h"

namespace haldrun::pack {

// Where to check: the first of $TMPDIR, /dev/shm and fallback with room for
// all the check writes (the files the run reads, the payload's own copy and
// the run's space). Throws PackError when none has it.
std::string scratch_parent_for(const Plan& plan, const std::string& old_dir, uint64_t payload_bytes, uint64_t space,
                               const std::string& fallback);

// Copies what the run reads of old_dir into a scratch directory in scratch_parent, runs the
// payload there with the installer's engine and compares every file the
// plan writes with new_dir, byte for byte. Throws PackError saying what
// went wrong; removes the scratch copy in every case, SIGINT and SIGTERM
// included.
void self_check(const std::vector<uint8_t>& payload, const Plan& plan, const std::string& old_dir,
                const std::string& new_dir, const std::string& scratch_parent);

}  // namespace haldrun::pack
