#include "engine/run/file_commands.h"

#include "engine/common/abort.h"
#include "engine/common/texts.h"
#include "engine/files/payload.h"
#include "engine/run.h"
#include "engine/run/destination.h"
#include "engine/run/progress.h"
#include "engine/run/resume.h"
#include "engine/run/run_state.h"
#include "host/ascii.h"
#include "host/disk.h"
#include "host/dos_path.h"

namespace haldrun {

namespace {

// A new target at a DOS path, over any leftover, or "couldn't open %s".
host::File create_or_abort(RunState& run, std::string_view dos_path) {
  host::File file = host::create_for_writing(run.paths.to_host(dos_path));
  if (!file) abort_patch(texts::kCouldntOpen, {dos_path});
  return file;
}

}  // namespace

void open_target(RunState& run) {
  std::string name = read_string(run.payload);
  uint32_t expected_size = read_u32le(run.payload);  // a hint: the close checks the length
  prefix_destination(run, name);
  if (run.target.is_open()) abort_patch(texts::kTargetAlreadyOpen);
  end_pass_over(run);
  run.closed_target.reset();
  run.opened_source.reset();
  run.target.open(create_or_abort(run, name), expected_size);
  run.target_path = name;
}

void close_target(RunState& run) {
  FileStamp expected;
  expected.length = read_u32le(run.payload);
  expected.crc = read_u32le(run.payload);
  if (!run.target.is_open()) abort_patch(texts::kTargetNotOpen);
  if (target_passed_over(run)) return close_passed_target(run, expected);
  // Written out, synced and closed first. While the path still names the
  // file just written, the stamp of its bytes is the file's; otherwise the
  // path is stamped as it now stands.
  auto finished = run.target.finish();
  bool matches = false;
  if (finished) {
    SeenName seen{run.target_path, {}, {}};
    seen.host_path = run.paths.to_host(run.target_path, seen.entry);
    bool same_file = host::path_id(seen.host_path, seen.entry) == finished->file;
    FileStamp found = same_file ? finished->stamp : file_stamp(run.target_path, &run.paths);
    matches = found == expected;
    if (same_file) run.closed_target = std::move(seen);
  }
  if (!matches) abort_patch(texts::kChecksumFormat, {texts::kChecksumFailed, run.target_path});
}

namespace {

// The file CHECK_SOURCE stamped, when the path still names it; else opened
// here, or "couldn't open".
OldFile open_old_file(RunState& run, const std::string& dos_path) {
  SeenName seen{dos_path, {}, {}};
  seen.host_path = run.paths.to_host(dos_path, seen.entry);
  OldFile file = run.kept_old_files.take(seen.host_path, seen.entry);
  if (!file.is_open()) file = OldFile::open(seen.host_path, &run.source_stats);
  if (!file.is_open()) abort_patch(texts::kCouldntOpen, {dos_path});
  run.source_stats.source_bytes += file.id().size;
  run.opened_source = std::move(seen);
  return file;
}

}  // namespace

void open_source(RunState& run) {
  std::string name = read_string(run.payload);
  prefix_destination(run, name);
  if (run.source.is_open()) abort_patch(texts::kSourceAlreadyOpen);
  run.source.open(open_old_file(run, name));
  // The first source of an update begins its progress line; one that comes
  // while the line stands begun (a created file's message, the block's own
  // file opened first) is an old file the target is built from, and says
  // nothing.
  bool own = !run.line_begun;
  if (!own) run.read_for_others.insert(host::ascii_lowered(name));
  bool passed = begin_pass_over(run, name, own);
  if (own) print_progress(run, texts::kUpdatingFormat, {passed ? texts::kAlreadyUpToDate : texts::kUpdating, name});
}

void close_source(RunState& run) {
  if (!run.source.is_open()) abort_patch(texts::kSourceNotOpen);
  run.source.close();
}

FileStamp stamp_old_file(RunState& run, std::string_view dos_path) {
  OldFile file;
  std::string host_path = run.paths.open_spelled_first(dos_path, [&](const std::string& path) {
    file = OldFile::open(path, &run.source_stats);
    return file.is_open();
  });
  if (!file.is_open()) return {};
  FileStamp stamp = file.stamp(run.source.cache_to_fill(file));
  run.kept_old_files.keep(std::move(host_path), std::move(file));
  return stamp;
}

}  // namespace haldrun
