#include "engine/edit/edit_decoder.h"

#include <algorithm>
#include <array>

#include "engine/format/format.h"
#include "engine/files/payload.h"

namespace haldrun {

namespace {

// What the loop needs of an opcode, as numbers and masks rather than cases:
// a command decodes without a branch on its kind, which a payload's mix of
// commands would mispredict at every other command.
struct Decoding {
  uint32_t little_mask = 0;   // of the operand's word read little-endian
  uint32_t big_mask = 0;      // of its first two bytes big-endian (the u16 counts)
  uint32_t base = 0;          // count = base + operand
  uint32_t literal_mask = 0;  // all ones when count literal bytes follow
  uint32_t negate = 0;        // all ones when the source moves back
  uint32_t move_mask = 0;     // all ones when the source moves
  // The data bytes a command needs at hand before its operand is read: four
  // for an edit command, whatever its operand; more than any buffer holds
  // for the others, which are left to their handlers.
  ptrdiff_t least_data = PTRDIFF_MAX;
  uint8_t operand_size = 0;  // 0, 1, 2 or 4
  bool from_source = false;  // a copy
  bool lays = false;         // writes count bytes to the target
  bool rebuilds = false;     // a REPLACE whose literals are differences
};

constexpr std::array<Decoding, 256> make_decodings() {
  std::array<Decoding, 256> table{};
  constexpr uint32_t bases[] = {1, 2, kShortBase, kLongBase};
  for (int op = kFirstEditOpcode; op < kFirstEditOpcode + 20; ++op) {
    Family f = family_of(uint8_t(op));
    auto c = LengthClass(class_of(uint8_t(op)));
    Decoding& d = table[op];
    d.least_data = 4;
    d.operand_size = uint8_t(count_operand_size(c));
    d.little_mask = c == LengthClass::Short ? 0xFF : 0;
    d.big_mask = c == LengthClass::Long ? 0xFFFF : 0;
    d.base = bases[uint8_t(c)];
    bool literals = f == Family::Add || f == Family::Replace;
    d.literal_mask = literals ? ~0u : 0;
    d.from_source = f == Family::Copy;
    d.lays = literals || d.from_source;
    d.move_mask = f == Family::Add ? 0 : ~0u;
    d.negate = f == Family::Back ? ~0u : 0;
  }
  for (uint8_t op : {OP_SEEK_FORWARD, OP_SEEK_BACK}) {
    Decoding& d = table[op];
    d.least_data = 4;
    d.operand_size = 4;
    d.little_mask = 0xFFFFFFFF;
    d.move_mask = ~0u;
    d.negate = op == OP_SEEK_BACK ? ~0u : 0;
  }
  return table;
}
constexpr std::array<Decoding, 256> kDecodings = make_decodings();

// Where the REPLACE literals are differences, a REPLACE's piece is rebuilt
// over the old bytes in the source's window; one the window does not hold
// goes to its handler.
constexpr std::array<Decoding, 256> make_difference_decodings() {
  std::array<Decoding, 256> table = make_decodings();
  for (uint8_t c = 0; c < 4; ++c) table[edit_opcode(Family::Replace, LengthClass(c))].rebuilds = true;
  return table;
}
constexpr std::array<Decoding, 256> kDifferenceDecodings = make_difference_decodings();

// One command's numbers, read from its operand at data.
struct Command {
  uint32_t count;
  const uint8_t* literals;  // past the operand
  const uint8_t* next_data;
  int64_t move;  // of the source
};

[[gnu::always_inline]] inline Command read_command(const Decoding& d, const uint8_t* data) {
  uint32_t word = decode_u32le(data);
  uint32_t operand = (word & d.little_mask) | ((__builtin_bswap32(word) >> 16) & d.big_mask);
  uint32_t count = d.base + operand;
  // A seek's operand is a signed 32-bit move; a count is far below 2^31.
  uint32_t signed_count = ((count ^ d.negate) - d.negate) & d.move_mask;
  const uint8_t* literals = data + d.operand_size;
  return {count, literals, literals + (count & d.literal_mask), int64_t(int32_t(signed_count))};
}

// A move as SourceFile::move makes it: never to before the start.
[[gnu::always_inline]] inline uint64_t moved(uint64_t position, int64_t amount) {
  int64_t to = int64_t(position) + amount;
  return to < 0 ? position : uint64_t(to);
}

}  // namespace

Decoder::Decoder(const PayloadReader& payload, const SourceFile& source)
    : next_command_(payload.commands.cursor()),
      commands_end_(next_command_ + payload.commands.available()),
      next_data_(payload.data.cursor()),
      data_end_(next_data_ + payload.data.available()),
      view_(source.view()),
      position_(source.position()),
      rebuilds_(payload.replace_differences),
      kind_(payload.difference_kind) {}

// The cursors are kept in locals, in registers: the one chain from command
// to command is the data cursor, through the counts of the literals, and a
// cursor in memory would add a store and a load to it. A plain payload's
// loop has nothing of the differences in it.
template <bool prefetch, bool rebuilds, class Sink>
[[gnu::always_inline]] inline Decoder::Result Decoder::decode_loop(uint8_t op, Sink& sink) {
  const uint8_t* command = next_command_;
  const uint8_t* data = next_data_;
  uint64_t position = position_;
  const uint8_t* const commands_end = commands_end_;
  const uint8_t* const data_end = data_end_;
  const SourceFile::View view = view_;
  const Decoding* const decodings = rebuilds ? kDifferenceDecodings.data() : kDecodings.data();
  Result result{End::Batch, op};
  while (!sink.full()) {
    const Decoding& d = decodings[op];
    if (data_end - data < d.least_data) {  // near the buffer's end, the handler takes over
      result = {End::ToHandler, op};
      break;
    }
    Command c = read_command(d, data);
    // The bytes to lay: the literals in the data buffer, or the copy in
    // the source's view.
    // Selected with masks: a compiler's branch on the kind would be missed.
    uint64_t into = position - view.start;
    uint64_t source_left = into < view.size ? view.size - into : 0;
    uint64_t from_source = 0 - uint64_t(d.from_source);
    uint64_t left = (source_left & from_source) | (uint64_t(data_end - c.literals) & ~from_source);
    // A piece of differences needs its old bytes in the view too: what
    // it has at hand is the less of both.
    uint64_t rebuilt = 0;
    if constexpr (rebuilds) {
      rebuilt = 0 - uint64_t(d.rebuilds);
      left = std::min(left, source_left | ~rebuilt);
    }
    if (d.lays & (left < c.count)) {
      result = {End::ToHandler, op};
      break;
    }
    auto at = (uintptr_t(view.data + into) & from_source) | (uintptr_t(c.literals) & ~from_source);
    const auto* bytes = reinterpret_cast<const uint8_t*>(at);
    const auto* old =
        reinterpret_cast<const uint8_t*>((uintptr_t(view.data + into) & rebuilt) | (uintptr_t(kNoOld) & ~rebuilt));
    if (prefetch) {  // a literal's bytes too: a branch on the kind costs more
      __builtin_prefetch(bytes);
      __builtin_prefetch(bytes + c.count - 1);
    }
    bool short_copy = (c.count <= kShortPiece) & (left >= c.count + kSlack);
    sink.take({bytes, c.count, short_copy}, old, d.lays);
    position = moved(position, c.move);
    data = c.next_data;
    if (command == commands_end) {
      result = {End::Drained, op};
      break;
    }
    op = *command++;
    result.next = op;
  }
  next_command_ = command;
  next_data_ = data;
  position_ = position;
  return result;
}

// Kept out of its callers: inlined into the large command loop, the decoding
// loses registers it needs. A count of bytes is kept in a register too.
template <bool prefetch, bool rebuilds, class Sink>
[[gnu::noinline]] Decoder::Result Decoder::decode_into(uint8_t op, Sink& sink) {
  if constexpr (!Sink::kCounts) return decode_loop<prefetch, rebuilds>(op, sink);
  Sink kept = sink;
  Result result = decode_loop<prefetch, rebuilds>(op, kept);
  sink = kept;
  return result;
}

template <bool prefetch, class B>
Decoder::Result Decoder::decode(uint8_t op, B& batch) {
  batch.reset();
  return decode_into<prefetch, kRebuilds<B>>(op, batch);
}
template Decoder::Result Decoder::decode<false>(uint8_t, Batch&);
template Decoder::Result Decoder::decode<true>(uint8_t, Batch&);
template Decoder::Result Decoder::decode<false>(uint8_t, RebuildBatch&);
template Decoder::Result Decoder::decode<true>(uint8_t, RebuildBatch&);
template Decoder::Result Decoder::decode<false>(uint8_t, XorRebuildBatch&);
template Decoder::Result Decoder::decode<true>(uint8_t, XorRebuildBatch&);
template Decoder::Result Decoder::decode<false>(uint8_t, CarriedRebuildBatch&);
template Decoder::Result Decoder::decode<true>(uint8_t, CarriedRebuildBatch&);

Decoder::Result Decoder::scan(uint8_t op, size_t want, size_t& laid) {
  Span span{laid, want};
  Result result = rebuilds_ ? decode_into<false, true>(op, span) : decode_into<false, false>(op, span);
  laid = span.bytes;
  return result;
}

void Decoder::commit(PayloadReader& payload, SourceFile& source) const {
  payload.commands.skip(size_t(next_command_ - payload.commands.cursor()));
  payload.data.skip(size_t(next_data_ - payload.data.cursor()));
  source.set_position(position_);
}

}  // namespace haldrun
