// The fault tests' wrapper around the system's Env, installed for the whole
// test program: a plan that fails one chosen call, and counts the calls it
// sees; a recorder of the calls that change the file system; and a count
// of the bytes read from each file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "host/file.h"

namespace haldrun::testing {

// The calls a plan can make fail. A Close is counted only when it ends a
// sync: only then does its result have a reader. Open covers the opening
// of a file to read and the making of a new one; Stat a look at a path.
enum class FaultPoint { Write, Fsync, Close, Rename, Mkdir, Map, Open, Read, Stat, FreeSpace, Count };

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

// A call that changed the file system, once it succeeded: what a power cut
// may undo. Writes go to the end of the file, which Create opened; a Close
// ends that file (its handle may come again).
enum class FsOp { Create, Write, Fsync, Close, Rename, Mkdir, SyncDir, Remove };
struct FsCall {
  explicit FsCall(FsOp o, host::NativeHandle f = host::kNoHandle, std::string_view p = {}, std::string_view t = {},
                  const void* b = nullptr, size_t n = 0)
      : op(o), file(f), path(p), to(t), bytes(b), size(n) {}
  FsOp op;
  host::NativeHandle file = host::kNoHandle;  // Create, Write, Fsync, Close
  std::string_view path;                      // Create, Rename (from), Mkdir, SyncDir, Remove
  std::string_view to;                        // Rename
  const void* bytes = nullptr;                // Write
  size_t size = 0;
};

// From now on every call that changed the file system goes to recorder;
// an empty one stops the recording.
using CallRecorder = std::function<void(const FsCall&)>;
void record_calls(CallRecorder recorder);

// Bytes read from the file at path (by its identity, so it must still
// exist) since the process started: by read_at, and whole mappings.
uint64_t bytes_read_of(const std::string& path);

}  // namespace haldrun::testing
