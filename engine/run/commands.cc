#include "engine/run/commands.h"

#include <algorithm>
#include <array>

#include "engine/edit/edit_loop.h"
#include "engine/edit/edits.h"
#include "engine/files/files.h"
#include "engine/format/format.h"
#include "engine/run/install.h"
#include "engine/run/message.h"
#include "engine/run/payload.h"
#include "engine/run/preflight.h"
#include "engine/common/report.h"
#include "engine/run/run_state.h"
#include "engine/common/texts.h"

namespace haldrun {

namespace {

void end_of_commands(RunState&) {}
void unknown_command(RunState&) { abort_patch(texts::kUnknownCommand); }

// The handlers of the command set, by opcode; entry 32 is the one for every
// value beyond it. Each is named for what its command does, in the
// installer's own words where it has them (findsource, install_file).
std::array<Handler, kOpcodeCount + 1> make_handler_table() {
  std::array<Handler, kOpcodeCount + 1> table{};
  table[OP_END] = end_of_commands;
  table[OP_MESSAGE] = show_message;
  table[OP_OPEN_TARGET] = open_target;
  table[OP_CLOSE_TARGET] = close_target;
  table[OP_OPEN_SOURCE] = open_source;
  table[OP_CLOSE_SOURCE] = close_source;
  table[OP_INSTALL] = install_file;
  table[OP_FIND_SOURCE] = findsource;
  table[OP_NEED_SPACE] = need_space;
  table[OP_CHECK_SOURCE] = check_source;
  for (uint8_t op = kFirstEditOpcode; op < kOpcodeCount; ++op) table[op] = edit_handler(op);
  table[kOpcodeCount] = unknown_command;
  return table;
}

// Every byte value has its entry, so a dispatch is one load: the opcodes of
// the command set their own handlers, and 32 to 255 the unknown-opcode one.
std::array<Handler, 256> make_dispatch_table() {
  auto handlers = make_handler_table();
  std::array<Handler, 256> table{};
  for (int op = 0; op < 256; ++op) table[op] = handlers[std::min(op, kOpcodeCount)];
  return table;
}

const std::array<Handler, 256> kDispatch = make_dispatch_table();

}  // namespace

void dispatch_command(RunState& run) {
  kDispatch[run.payload.current_opcode](run);
  fetch_opcode(run);
}

void run_patch(RunState& run) {
  open_payload(run, run.payload.own_path);
  for (;;) {
    run_edit_commands(run);
    if (run.payload.current_opcode == OP_END) break;
    dispatch_command(run);
  }
  // Before anything says the run went well.
  sync_changed_dirs(run);
  close_payload(run);
  run.io.progress(texts::kKeyPrompt);
  run.io.wait_key();
}

int execute_payload(RunIO& io, std::string destination_dir, std::string payload_path,
                    const std::string& destination_host, SourceStats* stats) {
  RunState run(io, std::move(destination_dir));
  if (!destination_host.empty()) run.paths.pin(run.destination, destination_host);
  int code = 0;
  try {
    if (payload_path.empty()) capture_own_path(run);
    else run.payload.own_path = std::move(payload_path);
    run_patch(run);
  } catch (const PatchAbort& abort) {
    io.error(abort.text + "\n");
    code = kPatchAbortExitCode;
  }
  if (stats) *stats = run.source_stats;
  return code;
}

}  // namespace haldrun
