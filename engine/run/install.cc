#include "engine/run/install.h"

#include <string>
#include <utility>

#include "engine/files/destination.h"
#include "engine/files/files.h"
#include "engine/run/payload.h"
#include "engine/common/report.h"
#include "engine/run/resume.h"
#include "engine/run/run_state.h"
#include "engine/common/texts.h"
#include "host/ascii.h"
#include "host/disk.h"
#include "host/dos_path.h"

namespace haldrun {

// A part found or made once is not tried again, nor one that the run's
// lookups found a directory; a directory made here is an entry of its
// parent, which must reach the disk before the run ends.
void make_parent_dirs(RunState& run, std::string_view dos_path) {
  for (size_t i = 0; i < dos_path.size(); ++i) {
    if (dos_path[i] != '\\') continue;
    std::string part(dos_path.substr(0, i));
    if (run.known_dirs.count(part)) continue;
    if (run.paths.found_directory(part)) {
      run.known_dirs.insert(std::move(part));
      continue;
    }
    std::string host_path = run.paths.to_host(part);
    host::MakeResult made = host::make_directory(host_path);
    if (made == host::MakeResult::Made) run.changed_dirs.insert(host::parent_of(host_path));
    if (made != host::MakeResult::Failed) run.known_dirs.insert(std::move(part));
  }
}

namespace {

// The host path of a DOS path and what stands there: as a command of this
// block just saw it, when it saw that name, else looked at now.
std::string host_path_seen(RunState& run, std::optional<SeenName>& seen, const std::string& dos_path,
                           std::optional<host::Entry>& entry) {
  std::optional<SeenName> taken = std::exchange(seen, std::nullopt);
  if (!taken || taken->dos_path != dos_path) return run.paths.to_host(dos_path, entry);
  entry = std::move(taken->entry);
  return std::move(taken->host_path);
}

}  // namespace

void install_file(RunState& run) {
  std::string from = read_string(run);
  std::string to = read_string(run);
  prefix_destination(run, to);
  prefix_destination(run, from);
  if (install_passed_over(run, to)) {
    run.closed_target.reset();
    run.opened_source.reset();
    return;
  }
  if (run.read_for_others.count(host::ascii_lowered(to))) sync_changed_dirs(run);
  make_parent_dirs(run, to);
  // One rename replaces the old version: the final name never stands empty.
  // A missing from-file, or the same path twice, leaves the to-file alone.
  // Any other failure leaves the verified file under its temporary name, and
  // "completed" would then be a lie: the run stops there instead.
  // What the lookups of both names saw is what the replace would look at.
  std::optional<host::Entry> moved, replaced;
  std::string host_to = host_path_seen(run, run.opened_source, to, replaced);
  std::string host_from = host_path_seen(run, run.closed_target, from, moved);
  auto result = host::replace_file(host_from, host_to, std::move(moved), std::move(replaced));
  if (result == host::ReplaceResult::Failed) abort_patch(texts::kCouldntInstall, {to});
  if (result == host::ReplaceResult::Done) run.changed_dirs.insert(host::parent_of(host_to));
  print_progress(run, texts::kCompleted);
}

// A directory that will not sync is no error of the run: every file is
// whole under its final name, only a power cut in the next moments could
// still undo a rename, and the next run of the payload finishes what one
// undid. So a failure here is passed over, and the run ends as it would.
void sync_changed_dirs(RunState& run) {
  for (const std::string& dir : run.changed_dirs) host::sync_directory(dir);
  run.changed_dirs.clear();
}

}  // namespace haldrun
