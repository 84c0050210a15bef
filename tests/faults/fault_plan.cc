#include "tests/faults/fault_plan.h"

#include <array>

namespace haldrun {

namespace {

// One plan for the whole process: the engine under test is single-threaded.
struct Plan {
  std::array<int, size_t(host::FaultPoint::Count)> calls{};
  host::FaultPoint point = host::FaultPoint::Count;  // Count: nothing armed
  int nth = 0;
  int err = 0;
  bool fired = false;
};
Plan plan;
testing::CallRecorder recorder;

}  // namespace

int host::injected_fault(host::FaultPoint point) {
  int seen = ++plan.calls[size_t(point)];
  if (point != plan.point || seen != plan.nth) return 0;
  plan.fired = true;
  return plan.err;
}

void host::record_call(const host::FsCall& call) {
  if (recorder) recorder(call);
}

namespace testing {

void record_calls(CallRecorder r) { recorder = std::move(r); }

void arm_fault(FaultPoint point, int nth, int err) { plan = Plan{{}, point, nth, err, false}; }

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
    case FaultPoint::Count: break;
  }
  return "?";
}

}  // namespace testing
}  // namespace haldrun
