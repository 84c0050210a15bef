// The fault tests' side of host/fault_seam.h: a plan that fails one chosen
// system call, and counts the calls it sees; and a recorder of the calls
// that change the file system.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/fault_seam.h"

namespace haldrun::testing {

using host::FaultPoint;

// From now on, the nth call (from 1) of point fails with err; every other
// call runs. Counting starts again at zero for every point.
void arm_fault(FaultPoint point, int nth, int err);

// From now on every call of point fails with err.
void fail_every(FaultPoint point, int err);

// Counting starts again, and no call fails.
void disarm_faults();

// Calls of point seen since the last arm_fault or disarm_faults.
int calls_seen(FaultPoint point);

// Whether the armed fault has been injected.
bool fault_fired();

std::string point_name(FaultPoint point);

// From now on every call that changed the file system goes to recorder;
// an empty one stops the recording.
using CallRecorder = std::function<void(const host::FsCall&)>;
void record_calls(CallRecorder recorder);

// Bytes the host has read from the file at path (by its identity, so it must
// still exist) since the process started: by read_at, and whole mappings.
uint64_t bytes_read_of(const std::string& path);

}  // namespace haldrun::testing
