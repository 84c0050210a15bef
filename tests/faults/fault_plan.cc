#include "tests/faults/fault_plan.h"

#include <sys/stat.h>

#include <array>
#include <map>
#include <utility>

namespace haldrun {

namespace {

// One plan for the whole process: the engine under test is single-threaded.
struct Plan {
  std::array<int, size_t(host::FaultPoint::Count)> calls{};
  host::FaultPoint point = host::FaultPoint::Count;  // Count: nothing armed
  int nth = 0;
  int err = 0;
  bool fired = false;
  bool every = false;  // every call of point fails, not just the nth
};
Plan plan;
testing::CallRecorder recorder;

using FileKey = std::pair<uint64_t, uint64_t>;  // device, inode
std::map<FileKey, uint64_t> bytes_read;

bool key_of(const struct stat& st, FileKey& key) {
  key = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
  return true;
}

}  // namespace

int host::injected_fault(host::FaultPoint point) {
  int seen = ++plan.calls[size_t(point)];
  if (point != plan.point || (!plan.every && seen != plan.nth)) return 0;
  plan.fired = true;
  return plan.err;
}

void host::record_call(const host::FsCall& call) {
  if (recorder) recorder(call);
}

void host::note_bytes_read(int fd, uint64_t bytes) {
  struct stat st;
  FileKey key;
  if (fstat(fd, &st) == 0 && key_of(st, key)) bytes_read[key] += bytes;
}

namespace testing {

void record_calls(CallRecorder r) { recorder = std::move(r); }

void arm_fault(FaultPoint point, int nth, int err) { plan = Plan{{}, point, nth, err, false}; }

void fail_every(FaultPoint point, int err) {
  plan = Plan{{}, point, 0, err, false};
  plan.every = true;
}

uint64_t bytes_read_of(const std::string& path) {
  struct stat st;
  FileKey key;
  if (stat(path.c_str(), &st) != 0 || !key_of(st, key)) return 0;
  auto it = bytes_read.find(key);
  return it == bytes_read.end() ? 0 : it->second;
}

void disarm_faults() { plan = Plan{}; }

int calls_seen(FaultPoint point) { return plan.calls[size_t(point)]; }

bool fault_fired() { return plan.fired; }

std::string point_name(FaultPoint point) {
  switch (point) {
    case FaultPoint::Write: return "write";
    case FaultPoint::Fsync: return "fsync";
    case FaultPoint::Close: return "close";
    case FaultPoint::Rename: return "rename";
    case FaultPoint::Mkdir: return "mkdir";
    case FaultPoint::Map: return "mmap";
    case FaultPoint::Count: break;
  }
  return "?";
}

}  // namespace testing
}  // namespace haldrun
