#include "engine/edit_decoder.h"

#include <algorithm>
#include <array>

#include "engine/format.h"
#include "engine/payload.h"
#include "engine/run_state.h"

namespace haldrun {

namespace {

// What the loop needs of an opcode, as numbers rather than cases, so that a
// command decodes without a branch on its kind.
struct Decoding {
  bool edit = false;         // an edit command, decoded here
  uint8_t operand_size = 0;  // bytes of its operand: 0, 1, 2 or 4
  uint32_t operand_mask = 0;
  bool big_endian = false;   // the u16 counts
  uint32_t base = 0;         // count = base + operand
  bool literals = false;     // count literal bytes follow
  bool from_source = false;  // a copy
  int8_t per_byte = 0;       // source move per counted byte
  bool seek = false;         // moves by the operand as a signed 32-bit value
  bool negated = false;      // the back seek, which negates it in 32 bits
};

constexpr std::array<Decoding, 256> make_decodings() {
  std::array<Decoding, 256> table{};
  constexpr uint32_t bases[] = {1, 2, kShortBase, kLongBase};
  constexpr uint32_t masks[] = {0, 0, 0xFF, 0xFFFF};
  for (int op = kFirstEditOpcode; op < kFirstEditOpcode + 20; ++op) {
    Family f = family_of(uint8_t(op));
    auto c = uint8_t(class_of(uint8_t(op)));
    Decoding& d = table[op];
    d.edit = true;
    d.operand_size = uint8_t(count_operand_size(LengthClass(c)));
    d.operand_mask = masks[c];
    d.big_endian = LengthClass(c) == LengthClass::Long;
    d.base = bases[c];
    d.literals = f == Family::Add || f == Family::Replace;
    d.from_source = f == Family::Copy;
    d.per_byte = f == Family::Add ? 0 : f == Family::Back ? -1 : 1;
  }
  for (uint8_t op : {OP_SEEK_FORWARD, OP_SEEK_BACK}) {
    Decoding& d = table[op];
    d.edit = d.seek = true;
    d.operand_size = 4;
    d.operand_mask = 0xFFFFFFFF;
    d.negated = op == OP_SEEK_BACK;
  }
  return table;
}
constexpr std::array<Decoding, 256> kDecodings = make_decodings();

// A move as SourceFile::move makes it: never to before the start.
uint64_t moved(uint64_t position, int64_t amount) {
  bool before_start = amount < 0 && uint64_t(-amount) > position;
  return before_start ? position : position + uint64_t(amount);
}

}  // namespace

Decoder::Decoder(RunState& run)
    : next_command_(run.payload.commands.cursor()),
      commands_end_(next_command_ + run.payload.commands.available()),
      next_data_(run.payload.data.cursor()),
      data_end_(next_data_ + run.payload.data.available()),
      window_(run.source.window()),
      position_(run.source.position()) {}

template <bool prefetch, class Sink>
[[gnu::always_inline]] inline bool Decoder::decode_one(uint8_t op, Sink& sink) {
  const Decoding& d = kDecodings[op];
  // Four bytes are read whatever the operand; near the buffer's end the
  // handler takes over.
  if (!d.edit || data_end_ - next_data_ < 4) return false;
  uint32_t word = decode_u32le(next_data_);
  uint32_t big = (word & 0xFF) << 8 | (word >> 8 & 0xFF);
  uint32_t operand = d.big_endian ? big : word & d.operand_mask;
  uint32_t count = d.base + operand;
  const uint8_t* literals = next_data_ + d.operand_size;
  if (d.literals && uint64_t(data_end_ - literals) < count) return false;
  uint64_t into = position_ - window_.start;
  if (d.from_source && (into >= window_.size || window_.size - into < count)) return false;
  const uint8_t* bytes = d.from_source ? window_.data + into : literals;
  uint64_t readable = d.from_source ? window_.size - into : uint64_t(data_end_ - literals);
  if (prefetch && d.from_source) {
    __builtin_prefetch(bytes);
    __builtin_prefetch(bytes + count - 1);
  }
  sink.take({bytes, count, count <= kShortPiece && readable >= count + kSlack}, d.literals || d.from_source);
  int64_t counted = int64_t(d.per_byte) * count;
  int64_t seek = int32_t(d.negated ? 0u - operand : operand);
  position_ = moved(position_, d.seek ? seek : counted);
  next_data_ = literals + (d.literals ? count : 0);
  return true;
}

// Kept out of its callers: inlined into the large command loop, the decoding
// loses registers it needs.
template <bool prefetch, class Sink>
[[gnu::noinline]] Decoder::Result Decoder::decode_into(uint8_t op, Sink& sink) {
  sink.reset();
  while (sink.used < kBatch) {
    if (!decode_one<prefetch>(op, sink)) return {End::ToHandler, op};
    if (next_command_ == commands_end_) return {End::Drained, op};
    op = *next_command_++;
  }
  return {End::Batch, op};
}

template <bool prefetch>
Decoder::Result Decoder::decode(uint8_t op, Batch& batch) {
  return decode_into<prefetch>(op, batch);
}
template Decoder::Result Decoder::decode<false>(uint8_t, Batch&);
template Decoder::Result Decoder::decode<true>(uint8_t, Batch&);

Decoder::Result Decoder::tally(uint8_t op, Tally& tally) { return decode_into<false>(op, tally); }

void Decoder::commit(RunState& run) const {
  PayloadReader& p = run.payload;
  p.commands.skip(size_t(next_command_ - p.commands.cursor()));
  p.data.skip(size_t(next_data_ - p.data.cursor()));
  run.source.set_position(position_);
}

}  // namespace haldrun
