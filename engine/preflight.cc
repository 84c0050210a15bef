#include "engine/preflight.h"

#include <string>

#include "engine/file_stamp.h"
#include "engine/destination.h"
#include "engine/files.h"
#include "engine/old_file.h"
#include "engine/format.h"
#include "engine/payload.h"
#include "engine/report.h"
#include "engine/resume.h"
#include "engine/run_state.h"
#include "engine/texts.h"
#include "host/disk.h"
#include "host/dos_path.h"

namespace haldrun {

void findsource(RunState& run) {
  // The names reuse both string slots, so the message is copied out first.
  std::string message = read_string(run);
  uint8_t count = read_u8(run);
  if (count > kMaxFindSourceNames) abort_patch(texts::kTooManyFiles);
  for (uint8_t i = 0; i < count; ++i) {
    std::string& name = read_string(run);
    prefix_destination(run, name);
    if (!host::open_for_reading(run.paths.to_host(name)))
      abort_patch(message);  // the message is the whole error text
  }
}

uint64_t getfree(RunState& run) {
  hold_destination_lock(run);
  auto free = host::free_bytes(run.paths.to_host(run.destination));
  if (!free) abort_patch(texts::kGetfreeError);
  return *free;
}

void need_space(RunState& run) {
  uint64_t free = getfree(run);
  uint32_t required = read_u32le(run);
  // Failing means free < required < 2^32, so the figure fits its %d.
  if (free < required)
    abort_patch(texts::kSpaceFormat,
                {texts::kNotEnoughSpace, texts::kRequires, required, texts::kFound, uint32_t(free)});
}

void check_source(RunState& run) {
  std::string& name = read_string(run);
  prefix_destination(run, name);
  FileStamp old_stamp, new_stamp;
  old_stamp.length = read_u32le(run);
  old_stamp.crc = read_u32le(run);
  new_stamp.length = read_u32le(run);
  new_stamp.crc = read_u32le(run);
  FileStamp found = stamp_old_file(run, name);
  ++run.resume.checked;
  if (found == new_stamp && found != old_stamp)
    note_already_new(run, name, new_stamp);
  else if (found != old_stamp)
    abort_patch(texts::kMismatchFormat,
                {texts::kCannotUpdate, name, texts::kDifferentFile, old_stamp.length});
  // Whether the installation is finished is known once every check is in.
  if (run.payload.commands.peek_byte() != OP_CHECK_SOURCE) settle_checks(run);
}

}  // namespace haldrun
