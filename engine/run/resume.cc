#include "engine/run/resume.h"

#include "engine/files/files.h"
#include "engine/format/operand_walk.h"
#include "engine/run/payload.h"
#include "engine/run/preflight.h"
#include "engine/common/report.h"
#include "engine/run/run_state.h"
#include "engine/common/texts.h"
#include "host/disk.h"
#include "host/dos_path.h"

namespace haldrun {

namespace {

// Reads past a command's operands, as its handler would read them.
struct OperandSkipper {
  RunState& scan;
  uint32_t fixed(size_t n) {
    uint32_t value = 0;
    for (size_t i = 0; i < n; ++i) value = value << 8 | read_u8(scan);
    return value;
  }
  void seek() { read_u32le(scan); }
  void string() { read_string(scan); }
  void literals(uint32_t count) {
    scan.payload.data.read_bytes(count, [](const uint8_t*, size_t) {});
  }
};

void skip_operands(RunState& scan, uint8_t op) {
  OperandSkipper skipper{scan};
  walk_operands(op, skipper);
}

// Walks the payload from its start without running it, for the first
// OP_INSTALL whose final name does not exist. A damaged payload ends the
// walk: the run itself meets the damage when it gets there.
bool some_install_missing(RunState& run) {
  RunState scan(run.io, run.destination);
  try {
    open_payload(scan, run.payload.own_path);
    for (uint8_t op; (op = scan.payload.current_opcode) != OP_END; fetch_opcode(scan)) {
      if (op >= kOpcodeCount) return false;
      if (op != OP_INSTALL) {
        skip_operands(scan, op);
        continue;
      }
      read_string(scan);
      // Put behind the DestinationDir by hand: the scan takes no lock of
      // its own, and a name outside the game is the run's to refuse.
      std::string to = run.destination + read_string(scan);
      if (!host::path_id(run.paths.to_host(to))) return true;
    }
  } catch (const PatchAbort&) {}
  return false;
}

}  // namespace

void note_already_new(RunState& run, std::string path, FileStamp stamp) {
  run.resume.already_new.push_back({std::move(path), stamp});
}

void settle_checks(RunState& run) {
  const ResumeState& r = run.resume;
  if (checks_say_finished(r.checked, r.already_new.size(), r.kept, [&] { return some_install_missing(run); }))
    abort_patch(texts::kAlreadyUpdated);
}

bool begin_pass_over(RunState& run, const std::string& path, bool own) {
  if (!run.target.is_open()) return false;
  if (run.resume.pass) return true;  // a further source of a block passed over
  for (const ResumeState::NewFile& f : run.resume.already_new) {
    if (f.path != path) continue;
    // The temporary just made (over any leftover) goes; the bytes go nowhere.
    run.target.abandon();
    host::remove_file(run.paths.to_host(run.target_path));
    host::File discard = host::open_discard();
    if (!discard) abort_patch(texts::kCouldntOpen, {run.target_path});
    run.target.open(std::move(discard));
    run.resume.pass = ResumeState::Pass{f, own, false, {}};
    return true;
  }
  return false;
}

bool target_passed_over(const RunState& run) { return run.resume.pass && !run.resume.pass->target_closed; }

void close_passed_target(RunState& run, FileStamp expected) {
  ResumeState::Pass& pass = *run.resume.pass;
  run.target.abandon();
  if (pass.own && expected != pass.file.stamp)
    abort_patch(texts::kChecksumFormat, {texts::kChecksumFailed, run.target_path});
  pass.target_closed = true;
  pass.expected = expected;
}

bool install_passed_over(RunState& run, const std::string& to) {
  if (!run.resume.pass || !run.resume.pass->target_closed) return false;
  FileStamp expected = run.resume.pass->expected;
  run.resume.pass.reset();
  if (file_stamp(to, &run.paths) != expected) abort_patch(texts::kCouldntInstall, {to});
  print_progress(run, texts::kCompleted);
  return true;
}

void end_pass_over(RunState& run) { run.resume.pass.reset(); }

}  // namespace haldrun
