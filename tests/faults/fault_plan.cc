/*
 * Puts a counting, failing and reporting layer between the test program and the real system
 * environment. An overridden call takes the lock, asks the plan whether it must fail, and
 * otherwise goes on to the real environment; what succeeded may then be reported to the recorder
 * or added to the byte counts. Removals and directory syncs are reported but have no fault point.
 * The functions at the end swap or read the shared plan, so a test arms, runs, reads the counts,
 * and only then disarms or arms again.
 */
#include "tests/faults/fault_plan.h"

#include <array>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "host/env.h"

namespace haldrun::testing {

namespace {

// One plan for the whole process. A large target is written from a thread
// of its own: every call holds the lock, so a call, its count and its
// record stay together and in order.
std::recursive_mutex lock;

struct Plan {
  std::array<int, size_t(FaultPoint::Count)> calls{};
  FaultPoint point = FaultPoint::Count;  // Count: nothing armed
  int nth = 0;
  int err = 0;
  bool fired = false;
  bool every = false;  // every call of point fails, not just the nth
};
Plan plan;
CallRecorder recorder;

using FileKey = std::pair<uint64_t, uint64_t>;  // device, inode
std::map<FileKey, uint64_t> bytes_read;

// Counts the call; true (errno set) when it is to fail.
bool fails(FaultPoint point) {
  // Counted before the test for failure, so calls are numbered from 1 even while nothing is armed.
  // With nth 2, the first call passes, the second fails and the third passes again.
  int seen = ++plan.calls[size_t(point)];
  if (point != plan.point || (!plan.every && seen != plan.nth)) return false;
  plan.fired = true;
  errno = plan.err;
  return true;
}

// Runs with the lock held: the recorder may make host calls on this thread, as the lock is
// recursive, but must not wait for another thread that makes one. The call's path and bytes are
// borrowed, so it has to copy what it keeps.
void tell(const FsCall& call) {
  if (recorder) recorder(call);
}

class FaultyEnv final : public host::EnvWrapper {
 public:
  FaultyEnv() : EnvWrapper(host::system_env()) {}

  host::File open_for_reading(const std::string& path) override {
    std::lock_guard hold(lock);
    if (fails(FaultPoint::Open)) return host::File();
    return target().open_for_reading(path);
  }

  host::File create_new(const std::string& path) override {
    std::lock_guard hold(lock);
    if (fails(FaultPoint::Open)) return host::File();
    host::File file = target().create_new(path);
    if (file) tell(FsCall(FsOp::Create, file.native(), path));
    return file;
  }

  long read_at(host::NativeHandle file, void* buf, size_t size, uint64_t offset) override {
    std::lock_guard hold(lock);
    if (fails(FaultPoint::Read)) return -1;
    long n = target().read_at(file, buf, size, offset);
    if (n > 0) note_read(file, uint64_t(n));
    return n;
  }

  long write(host::NativeHandle file, const void* buf, size_t size) override {
    std::lock_guard hold(lock);
    if (fails(FaultPoint::Write)) return -1;
    long n = target().write(file, buf, size);
    // Reports n rather than size, so a short write is recorded only as far as it went.
    if (n > 0) tell(FsCall(FsOp::Write, file, {}, {}, buf, size_t(n)));
    return n;
  }

  bool sync(host::NativeHandle file) override {
    std::lock_guard hold(lock);
    // Noted before the outcome is known, so the close after a failed sync counts as a Close too.
    synced_.insert(file);
    if (fails(FaultPoint::Fsync) || !target().sync(file)) return false;
    tell(FsCall(FsOp::Fsync, file));
    return true;
  }

  bool close(host::NativeHandle file) override {
    std::lock_guard hold(lock);
    // The real close comes first, so an injected failure leaks no handle. Erasing the handle
    // before asking the plan leaves unsynced closes uncounted, and keeps a reused handle from
    // inheriting the mark.
    bool closed = target().close(file);
    tell(FsCall(FsOp::Close, file));
    if (synced_.erase(file) && fails(FaultPoint::Close)) return false;
    return closed;
  }

  host::MappedFile map(host::NativeHandle file, uint64_t size, bool populate) override {
    std::lock_guard hold(lock);
    if (fails(FaultPoint::Map)) return {};
    host::MappedFile m = target().map(file, size, populate);
    if (m) note_read(file, size);  // every page may be read once
    return m;
  }

  std::optional<host::Entry> look_at(const std::string& path, bool follow) override {
    std::lock_guard hold(lock);
    if (fails(FaultPoint::Stat)) return std::nullopt;
    return target().look_at(path, follow);
  }

  std::optional<uint64_t> free_bytes(const std::string& path) override {
    std::lock_guard hold(lock);
    if (fails(FaultPoint::FreeSpace)) return std::nullopt;
    return target().free_bytes(path);
  }

  host::MakeResult make_directory(const std::string& path) override {
    std::lock_guard hold(lock);
    if (fails(FaultPoint::Mkdir)) return host::MakeResult::Failed;
    host::MakeResult made = target().make_directory(path);
    if (made == host::MakeResult::Made) tell(FsCall(FsOp::Mkdir, host::kNoHandle, path));
    return made;
  }

  bool rename(const std::string& from, const std::string& to) override {
    std::lock_guard hold(lock);
    // An injected failure skips the real rename, so both names stay as they were.
    if (fails(FaultPoint::Rename) || !target().rename(from, to)) return false;
    tell(FsCall(FsOp::Rename, host::kNoHandle, from, to));
    return true;
  }

  bool remove_file(const std::string& path) override {
    std::lock_guard hold(lock);
    if (!target().remove_file(path)) return false;
    tell(FsCall(FsOp::Remove, host::kNoHandle, path));
    return true;
  }

  bool sync_directory(const std::string& path) override {
    std::lock_guard hold(lock);
    if (!target().sync_directory(path)) return false;
    tell(FsCall(FsOp::SyncDir, host::kNoHandle, path));
    return true;
  }

 private:
  void note_read(host::NativeHandle file, uint64_t bytes) {
    // Keyed by identity, so a count follows its file through a rename. Counts only grow: mapping a
    // 1000-byte file and then reading 200 bytes of it gives 1200.
    if (auto id = target().identity(file)) bytes_read[{id->device, id->inode}] += bytes;
  }

  std::set<host::NativeHandle> synced_;  // open files whose close ends a sync
};

// In front of every host call of the test program from its start.
struct Installed {
  Installed() { host::set_env(&env); }
  FaultyEnv env;
};
// Defined after the lock, plan, recorder and byte counts, so these are ready before any call can
// reach the wrapper.
Installed installed;

}  // namespace

void record_calls(CallRecorder r) {
  std::lock_guard hold(lock);
  recorder = std::move(r);
}

void arm_fault(FaultPoint point, int nth, int err) {
  std::lock_guard hold(lock);
  // Replaces the whole plan, with the counts and the fired mark of the one before; every falls
  // back to false.
  plan = Plan{{}, point, nth, err, false};
}

void fail_every(FaultPoint point, int err) {
  std::lock_guard hold(lock);

  // The 0 is never compared, since every is set before the lock is released.
  plan = Plan{{}, point, 0, err, false};
  plan.every = true;
}

uint64_t bytes_read_of(const std::string& path) {
  // Asks the system directly, so this look is neither counted as a Stat nor failed by the plan.
  auto entry = host::system_env().look_at(path, true);
  if (!entry) return 0;
  std::lock_guard hold(lock);
  auto it = bytes_read.find({entry->id.device, entry->id.inode});
  return it == bytes_read.end() ? 0 : it->second;
}

void disarm_faults() {
  std::lock_guard hold(lock);
  plan = Plan{};
}

int calls_seen(FaultPoint point) {
  std::lock_guard hold(lock);
  // Count itself must not be passed: the array has no slot for it.
  return plan.calls[size_t(point)];
}

bool fault_fired() {
  std::lock_guard hold(lock);
  return plan.fired;
}

std::string point_name(FaultPoint point) {
  switch (point) {
    case FaultPoint::Write: return "write";
    case FaultPoint::Fsync: return "fsync";
    case FaultPoint::Close: return "close";
    case FaultPoint::Rename: return "rename";
    case FaultPoint::Mkdir: return "mkdir";
    case FaultPoint::Map: return "mmap";
    case FaultPoint::Open: return "open";
    case FaultPoint::Read: return "read";
    case FaultPoint::Stat: return "stat";
    case FaultPoint::FreeSpace: return "statvfs";
    case FaultPoint::Count: break;
  }
  return "?";
}

}  // namespace haldrun::testing
