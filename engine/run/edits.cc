#include "engine/run/edits.h"

#include "engine/format/format.h"
#include "engine/files/payload.h"
#include "engine/common/abort.h"
#include "engine/run/run_state.h"
#include "engine/common/texts.h"

namespace haldrun {

uint32_t read_count(RunState& run, LengthClass c) {
  switch (c) {
    case LengthClass::One: return 1;
    case LengthClass::Two: return 2;
    case LengthClass::Short: return kShortBase + read_u8(run.payload);
    case LengthClass::Long: return kLongBase + read_u16be(run.payload);
  }
  return 0;
}

namespace {

// Literal bytes from the data stream to the target. Without a target they
// are still read, so the error comes after the command's operands.
void add_bytes(RunState& run, uint32_t count) {
  if (!run.target.is_open()) {
    run.payload.data.read_bytes(count, [](const uint8_t*, size_t) {});
    abort_patch(texts::kTargetNotOpen);
  }
  run.payload.data.read_bytes(count, [&](const uint8_t* p, size_t n) { run.target.write(p, n); });
}

void move_source(RunState& run, int64_t amount, uint32_t literals_after) {
  if (!run.source.is_open()) {
    run.payload.data.read_bytes(literals_after, [](const uint8_t*, size_t) {});
    abort_patch(texts::kSourceNotOpen);
  }
  run.source.move(amount);
}

void copy_bytes(RunState& run, uint32_t count) {
  if (!run.source.is_open()) abort_patch(texts::kSourceNotOpen);
  if (!run.target.is_open()) abort_patch(texts::kTargetNotOpen);
  run.source.copy_to(run.target, count);
}

// A REPLACE whose literals are differences: the new bytes rebuilt from
// the old ones under the source position, which moves past them.
void rebuild_bytes(RunState& run, uint32_t count) {
  auto discard = [](const uint8_t*, size_t) {};
  if (!run.source.is_open()) {
    run.payload.data.read_bytes(count, discard);
    abort_patch(texts::kSourceNotOpen);
  }
  if (!run.target.is_open()) {
    run.payload.data.read_bytes(count, discard);
    abort_patch(texts::kTargetNotOpen);
  }
  unsigned carry = 0;
  run.payload.data.read_bytes(count, [&](const uint8_t* p, size_t n) {
    run.source.rebuild_to(run.target, run.payload.difference_kind, p, uint32_t(n), carry);
  });
}

template <uint8_t Op>
void op_family(RunState& run) {
  uint32_t count = read_count(run, class_of(Op));
  switch (family_of(Op)) {
    case Family::Add: add_bytes(run, count); break;
    case Family::Copy: copy_bytes(run, count); break;
    case Family::Skip: move_source(run, count, 0); break;
    case Family::Back: move_source(run, -int64_t(count), 0); break;
    case Family::Replace:
      if (run.payload.replace_differences) return rebuild_bytes(run, count);
      move_source(run, count, count);
      add_bytes(run, count);
      break;
  }
}

// The amount is a signed 32-bit move; the back seek negates it in 32 bits.
void op_seek_forward(RunState& run) { move_source(run, int32_t(read_u32le(run.payload)), 0); }
void op_seek_back(RunState& run) { move_source(run, int32_t(0u - read_u32le(run.payload)), 0); }

template <uint8_t... Ops>
constexpr Handler family_handler(uint8_t op, std::integer_sequence<uint8_t, Ops...>) {
  Handler table[] = {op_family<uint8_t(kFirstEditOpcode + Ops)>...};
  return table[op - kFirstEditOpcode];
}

}  // namespace

Handler edit_handler(uint8_t op) {
  if (op == OP_SEEK_FORWARD) return op_seek_forward;
  if (op == OP_SEEK_BACK) return op_seek_back;
  return family_handler(op, std::make_integer_sequence<uint8_t, 20>{});
}

}  // namespace haldrun
