// The one seam between the disk layer and the fault tests. Only the copy of
// host/disk.cc that the fault tests compile with HALDRUN_FAULT_SEAM asks it;
// the shipped libraries are built without that define and hold no trace of
// it. The plan that answers lives in tests/faults/fault_plan.cc.
#pragma once

#include <cstdint>

namespace haldrun::host {

// The system calls a plan can make fail.
enum class FaultPoint { Write, Fsync, Close, Rename, Mkdir, Map, Count };

// 0 to let the call run, or the errno it is to fail with instead.
int injected_fault(FaultPoint point);

// A read of fd brought in bytes (a mapping counts as its whole size).
void note_bytes_read(int fd, uint64_t bytes);

}  // namespace haldrun::host
