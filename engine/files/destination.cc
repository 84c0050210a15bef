#include "engine/files/destination.h"

#include "engine/format/format.h"
#include "engine/common/report.h"
#include "engine/run/run_state.h"
#include "engine/common/texts.h"
#include "host/ascii.h"
#include "host/dir_lock.h"

namespace haldrun {

std::string destination_dir_of(std::string_view typed) { return host::ascii_uppered(std::string(typed)) + "\\"; }

void prefix_destination(RunState& run, std::string& name) {
  bool inside = name_stays_inside(name);
  name.insert(0, run.destination);
  if (!inside) abort_patch(texts::kNameOutside, {name});
  hold_destination_lock(run);
}

// Where the lock cannot be taken (a file system without flock, a directory
// that is not there), the run goes on unguarded rather than not at all.
void hold_destination_lock(RunState& run) {
  if (run.destination_lock.held()) return;
  if (run.destination_lock.take(run.paths.to_host(run.destination)) == host::LockResult::Busy)
    abort_patch(texts::kRunInProgress, {run.destination});
}

}  // namespace haldrun
