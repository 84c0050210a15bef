/*
 * Handles the payload's checks of file presence, disk space and file stamps, taking operands in
 * payload order. A check that fails ends the run through abort_patch. Stamp results add up in
 * run.resume, from which settle_checks decides whether the installation is already finished.
 */
#include "engine/run/preflight.h"

#include <string>

#include "engine/files/file_stamp.h"
#include "engine/files/destination.h"
#include "engine/files/files.h"
#include "engine/files/old_file.h"
#include "engine/format/format.h"
#include "engine/run/payload.h"
#include "engine/common/report.h"
#include "engine/run/resume.h"
#include "engine/run/run_state.h"
#include "engine/common/texts.h"
#include "host/disk.h"
#include "host/dos_path.h"

namespace haldrun {

// The callback keeps its latest result in present as well as returning it; with no path tried, the
// answer stays false.
bool source_present(host::PathResolver& paths, std::string_view dos_path) {
  bool present = false;
  paths.open_spelled_first(dos_path, [&](const std::string& path) { return present = bool(host::open_for_reading(path)); });
  return present;
}

// A destination not made yet still gets a figure, that of its nearest existing ancestor.
std::optional<uint64_t> free_space(host::PathResolver& paths, std::string_view destination) {
  return host::free_bytes(paths.to_host(destination));
}

// A file that cannot be opened is stamped (0, 0), so it passes as Old only where the old stamp is
// (0, 0) too and the new one differs.
SourceVerdict judge_source(FileStamp found, FileStamp old_stamp, FileStamp new_stamp) {
  if (found == old_stamp) return old_stamp == new_stamp ? SourceVerdict::Kept : SourceVerdict::Old;
  return found == new_stamp ? SourceVerdict::AlreadyNew : SourceVerdict::Different;
}

void findsource(RunState& run) {
  std::string message = read_string(run);
  uint8_t count = read_u8(run);
  if (count > kMaxFindSourceNames) abort_patch(texts::kTooManyFiles);
  for (uint8_t i = 0; i < count; ++i) {
    std::string name = read_string(run);
    prefix_destination(run, name);
    if (!source_present(run.paths, name)) abort_patch(message);  // the message is the whole error text
  }
}

uint64_t getfree(RunState& run) {
  hold_destination_lock(run);
  auto free = free_space(run.paths, run.destination);
  if (!free) abort_patch(texts::kGetfreeError);
  return *free;
}

void need_space(RunState& run) {
  // Measured before the operand is read; 5000 free for 5000 required passes.
  uint64_t free = getfree(run);
  uint32_t required = read_u32le(run);
  // Failing means free < required < 2^32, so the figure fits its %d.
  if (!space_enough(free, required))
    abort_patch(texts::kSpaceFormat,
                {texts::kNotEnoughSpace, texts::kRequires, required, texts::kFound, uint32_t(free)});
}

void check_source(RunState& run) {
  std::string name = read_string(run);
  prefix_destination(run, name);
  FileStamp old_stamp, new_stamp;
  old_stamp.length = read_u32le(run);
  old_stamp.crc = read_u32le(run);
  new_stamp.length = read_u32le(run);
  new_stamp.crc = read_u32le(run);
  FileStamp found = stamp_old_file(run, name);
  // An Old file adds to this count alone: with 3 checked, 1 new and 1 kept, 1 + 1 is not 3, so the
  // run goes on.
  ++run.resume.checked;
  SourceVerdict verdict = judge_source(found, old_stamp, new_stamp);
  if (verdict == SourceVerdict::AlreadyNew) note_already_new(run, name, new_stamp);
  else if (verdict == SourceVerdict::Kept) ++run.resume.kept;
  else if (verdict == SourceVerdict::Different)
    abort_patch(texts::kMismatchFormat, {texts::kCannotUpdate, name, texts::kDifferentFile, old_stamp.length});
  // Whether the installation is finished is known once every check is in.
  if (run.payload.commands.peek_byte() != OP_CHECK_SOURCE) settle_checks(run);
}

}  // namespace haldrun
