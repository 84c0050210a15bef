// The one seam between the disk layer and the fault tests. Only the copy of
// host/disk.cc that the fault tests compile with HALDRUN_FAULT_SEAM asks it;
// the shipped libraries are built without that define and hold no trace of
// it. The plan that answers lives in tests/faults/fault_plan.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace haldrun::host {

// The system calls a plan can make fail.
enum class FaultPoint { Write, Fsync, Close, Rename, Mkdir, Map, Count };

// 0 to let the call run, or the errno it is to fail with instead.
int injected_fault(FaultPoint point);

// A call that changed the file system, told to the seam once it succeeded:
// what a power cut may undo. Writes go to the end of the file of fd, which
// Create opened; a Close ends that fd's file (the number may come again).
enum class FsOp { Create, Write, Fsync, Close, Rename, Mkdir, SyncDir, Remove };
struct FsCall {
  explicit FsCall(FsOp o, int f = -1, std::string_view p = {}, std::string_view t = {},
                  const void* b = nullptr, size_t n = 0)
      : op(o), fd(f), path(p), to(t), bytes(b), size(n) {}
  FsOp op;
  int fd = -1;              // Create, Write, Fsync, Close
  std::string_view path;    // Create, Rename (from), Mkdir, SyncDir, Remove
  std::string_view to;      // Rename
  const void* bytes = nullptr;  // Write
  size_t size = 0;
};
void record_call(const FsCall& call);
// A read of fd brought in bytes (a mapping counts as its whole size).
void note_bytes_read(int fd, uint64_t bytes);

}  // namespace haldrun::host
